#pragma once
// Identical upstream calls sharing one transfer (`upstream_coalesce_ms`). Calls with the
// same method, URL and body that start while one is in flight, or within the window of its
// start, get that call's outcome instead of a transfer of their own; many dashboards that
// follow the same tags then cost the upstream about one dashboard's calls. It sits in front
// of the pool: the shared transfer is an ordinary one of the pool's, started by the first
// caller, and removed from the pool only when every caller sharing it has gone. Everything
// runs on one strand of the sharing's own; callers are answered on their own executors.

#include "server/upstream/curl_pool.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brenvik {

// What makes two calls identical: the method, the whole URL (base, path and query) and the
// body. The method is explicit so that a GET never meets a POST with an empty body.
std::string call_key(std::string_view url, const std::optional<std::string>& post_body);

class CallSharing : public std::enable_shared_from_this<CallSharing> {
public:
    // Outcomes are shared for `window` from the start of the transfer that made them.
    CallSharing(std::shared_ptr<CurlPool> pool, boost::asio::any_io_executor executor, std::chrono::milliseconds window);
    CallSharing(const CallSharing&) = delete;
    CallSharing& operator=(const CallSharing&) = delete;

    // As CurlPool::async_run, for a call identified by `key`: the handler gets the outcome of
    // the transfer this call shares, which is `transfer` only when no identical call is in
    // flight or within its window (otherwise `transfer` is dropped unstarted). A caller
    // whose operation is cancelled gets operation_aborted at once; the shared transfer is
    // removed from the pool when the last of its callers has gone.
    template <class Token>
    auto async_run(std::string key, std::unique_ptr<Transfer> transfer, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, TransferOutcome)>(
            [this](auto handler, std::string key, std::unique_ptr<Transfer> t) {
                auto executor = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                                    boost::asio::execution::outstanding_work.tracked);
                const std::uint64_t id = next_waiter_.fetch_add(1, std::memory_order_relaxed);
                auto slot = boost::asio::get_associated_cancellation_slot(handler);
                if (slot.is_connected()) {
                    slot.assign([self = weak_from_this(), key, id](boost::asio::cancellation_type) {
                        if (auto s = self.lock()) s->post_leave(key, id);
                    });
                }
                auto shared = std::make_shared<decltype(handler)>(std::move(handler));
                Answer answer = [executor, shared](boost::system::error_code ec, TransferOutcome outcome) {
                    boost::asio::post(executor, [shared, ec, outcome = std::move(outcome)]() mutable {
                        auto slot = boost::asio::get_associated_cancellation_slot(*shared);
                        if (slot.is_connected()) slot.clear();
                        (*shared)(ec, std::move(outcome));
                    });
                };
                post_join(std::move(key), id, std::move(t), std::move(answer));
            },
            token, std::move(key), std::move(transfer));
    }

    // For tests: the calls held (in flight, or answered and within their window).
    std::size_t held_calls() const { return held_.load(); }

private:
    using Answer = std::function<void(boost::system::error_code, TransferOutcome)>;
    struct Waiter {
        std::uint64_t id;
        Answer answer;
    };
    struct Call;

    // From any thread: hand the step to the strand.
    void post_join(std::string key, std::uint64_t id, std::unique_ptr<Transfer> transfer, Answer answer);
    void post_leave(std::string key, std::uint64_t id);

    // On the strand.
    void join(const std::string& key, std::uint64_t id, std::unique_ptr<Transfer> transfer, Answer answer);
    void leave(const std::string& key, std::uint64_t id);
    void finish(const std::string& key, const std::shared_ptr<Call>& call, TransferOutcome outcome);
    // Takes its own reference: `call` may be the map's, which this erases.
    void forget(const std::string& key, std::shared_ptr<Call> call);

    std::shared_ptr<CurlPool> pool_;
    boost::asio::strand<boost::asio::any_io_executor> strand_;
    std::chrono::milliseconds window_;
    std::unordered_map<std::string, std::shared_ptr<Call>> calls_;
    std::atomic<std::uint64_t> next_waiter_{0};
    std::atomic<std::size_t> held_{0};
};

}  // namespace brenvik
