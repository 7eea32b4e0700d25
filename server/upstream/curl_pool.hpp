#pragma once
// One libcurl multi handle (the connection pool) driven by a thread of its own. Callers
// hand it a prepared easy handle and await the outcome; the completion resumes them on
// their own executor, so no worker thread ever blocks on the network.

#include "common/result.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace brenvik {

// What one finished transfer yields.
struct TransferOutcome {
    CURLcode code = CURLE_OK;
    long status = 0;            // last HTTP status received; 0 when none
    std::string body;           // bytes received, up to the cap
    bool body_over_cap = false; // the body was cut at the cap (the transfer then failed)
    std::uint64_t body_dropped = 0;  // bytes of a non-2xx body read past the error cap and discarded
    std::string error;          // curl's one-line description when code is not CURLE_OK
};

// A test's hand on the network boundary of the pool. When one is set, each network step
// of a transfer passes through it before it happens. The product sets none, and its
// transfers then run without these callbacks.
class NetworkSteps {
public:
    enum class Step : std::uint8_t {
        Connect,  // opening a new connection
        Request,  // sending the request on an open connection
        Header,   // each response header line, the status line first
        Body,     // each chunk of the response body
    };
    virtual ~NetworkSteps() = default;
    // False fails the transfer at this step.
    virtual bool pass(Step step) = 0;
};

// One request in flight: owns its easy handle, header list and buffers.
class Transfer {
public:
    // A 2xx body over `body_cap` fails the transfer; any other body is kept up to
    // `error_body_cap` and the rest is read and discarded.
    Transfer(std::size_t body_cap, std::size_t error_body_cap);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    CURL* easy() const { return easy_; }
    bool valid() const { return easy_ != nullptr; }
    // Adds "Name: value" to the request headers.
    void add_header(const std::string& line);
    // The POST body; kept alive here for the duration of the transfer.
    void set_post_body(std::string body);
    // Connect and whole-request limits. The request limit also covers the time the
    // transfer waits in the pool's queue for a connection.
    void set_timeouts(long connect_ms, long request_ms);

private:
    friend class CurlPool;
    static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* self);
    TransferOutcome finish(CURLcode code);

    CURL* easy_ = nullptr;
    curl_slist* headers_ = nullptr;
    std::string post_body_;
    std::size_t body_cap_;
    std::size_t error_body_cap_;
    TransferOutcome outcome_;
    char error_buffer_[CURL_ERROR_SIZE] = {};
    long request_timeout_ms_ = 0;  // 0: none
    std::chrono::steady_clock::time_point submitted_;
    std::function<void(TransferOutcome)> done_;
    NetworkSteps* steps_ = nullptr;
    // Set from the caller's thread when the caller stops waiting; read by the pool's thread.
    std::shared_ptr<std::atomic<bool>> abandoned_ = std::make_shared<std::atomic<bool>>(false);
};

class CurlPool {
public:
    // An idle pool; nothing of libcurl is touched until the first transfer.
    static Result<std::shared_ptr<CurlPool>, std::string> create();

    // Starts libcurl, its TLS library and the pool's thread on first use rather than at
    // start-up, which keeps an idle server a few MiB smaller. Returns the error text when
    // that failed (then every call fails the same way); empty on success.
    const std::string& ensure_started();
    ~CurlPool();
    CurlPool(const CurlPool&) = delete;
    CurlPool& operator=(const CurlPool&) = delete;

    // For tests: set before the first transfer.
    void set_network_steps(std::shared_ptr<NetworkSteps> steps) { steps_ = std::move(steps); }

    // Runs the transfer to completion; the handler gets an error code and a
    // TransferOutcome on its executor. When the caller's operation is cancelled (its
    // client went away), the transfer is removed from the pool, which closes its upstream
    // connection, and the handler gets operation_aborted.
    template <class Token>
    auto async_run(std::unique_ptr<Transfer> transfer, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, TransferOutcome)>(
            [this](auto handler, std::unique_ptr<Transfer> t) {
                // Keeps the caller's executor busy so its event loop waits for the answer.
                auto executor = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                                    boost::asio::execution::outstanding_work.tracked);
                auto slot = boost::asio::get_associated_cancellation_slot(handler);
                if (slot.is_connected()) {
                    slot.assign([this, abandoned = t->abandoned_](boost::asio::cancellation_type) {
                        abandoned->store(true);
                        cancel_abandoned();
                    });
                }
                auto shared = std::make_shared<decltype(handler)>(std::move(handler));
                t->done_ = [executor, shared, abandoned = t->abandoned_](TransferOutcome outcome) {
                    boost::asio::post(executor, [shared, abandoned, outcome = std::move(outcome)]() mutable {
                        auto slot = boost::asio::get_associated_cancellation_slot(*shared);
                        if (slot.is_connected()) slot.clear();
                        boost::system::error_code ec;
                        if (abandoned->load() && outcome.code == CURLE_ABORTED_BY_CALLBACK) {
                            ec = boost::asio::error::operation_aborted;
                        }
                        (*shared)(ec, std::move(outcome));
                    });
                };
                submit(std::move(t));
            },
            token, std::move(transfer));
    }

private:
    CurlPool() = default;
    void submit(std::unique_ptr<Transfer> transfer);
    // Asks the pool's thread to drop every transfer whose caller stopped waiting.
    void cancel_abandoned();
    void run();
    // Answers a transfer whose caller stopped waiting.
    static void end_abandoned(Transfer& transfer);
    // Starts waiting transfers, oldest first, while fewer than the connection limit run.
    void start_waiting(std::deque<std::unique_ptr<Transfer>>& waiting,
                       std::unordered_map<CURL*, std::unique_ptr<Transfer>>& active) const;
    void pass_steps_through(Transfer& transfer) const;

    CURLM* multi_ = nullptr;
    std::once_flag started_;
    std::string start_error_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Transfer>> incoming_;  // guarded by mutex_
    std::atomic<bool> stopping_{false};
    std::atomic<bool> cancel_pending_{false};
    std::thread thread_;
    std::shared_ptr<NetworkSteps> steps_;
};

}  // namespace brenvik
