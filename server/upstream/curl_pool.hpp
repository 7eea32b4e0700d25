#pragma once
// One libcurl multi handle (the connection pool), driven from the server's own event loop:
// curl names the sockets to watch and its next deadline through its socket and timer
// callbacks, the pool waits for them with Asio and hands each readiness back to
// curl_multi_socket_action. Every use of the multi handle, its easy handles and the
// pool's queues runs on one strand of the pool's, so any number of threads may run the
// loop; no thread of the pool's own polls. Callers hand it a transfer and await the
// outcome; the completion resumes them on their own executor, so no worker thread ever
// blocks on the network. Each kind of call has a share of the connections (PoolShares),
// and the bodies being received together hold at most a memory budget.

#include "common/result.hpp"
#include "server/upstream/pool_shares.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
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

// The bytes the bodies of running transfers hold together, and the most they may hold. The
// oldest running transfer may always go on receiving, so the pool never stalls on it; any
// other that would take the total past the limit pauses until a transfer ends.
struct BodyBudget {
    std::size_t limit;
    std::size_t held = 0;
    std::size_t peak = 0;  // the most held at once, for tests
    std::uint64_t oldest_ticket = 0;
};

// One request and, once it has run, its outcome. It holds no curl handle until the pool
// starts it: a call waiting in the queue costs only its own few strings.
class Transfer {
public:
    // A 2xx body over `body_cap` fails the transfer; any other body is kept up to
    // `error_body_cap` and the rest is read and discarded. `lane` picks the share of the
    // pool's connections the transfer waits for.
    Transfer(std::size_t body_cap, std::size_t error_body_cap, Lane lane);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    void set_url(std::string url) { url_ = std::move(url); }
    // Adds "Name: value" to the request headers.
    void add_header(const std::string& line);
    // Makes it a POST of `body`, kept alive here for the duration of the transfer.
    void set_post_body(std::string body);
    // Connect and whole-request limits. The request limit also covers the time the
    // transfer waits in the pool's queue for a connection.
    void set_timeouts(long connect_ms, long request_ms);

private:
    friend class CurlPool;
    static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* self);
    // Takes the body bytes into the outcome, counted against the pool's budget.
    std::size_t keep_body(const char* data, std::size_t bytes);
    TransferOutcome finish(CURLcode code);

    std::string url_;
    curl_slist* headers_ = nullptr;
    bool post_ = false;
    std::string post_body_;
    long connect_timeout_ms_ = 0;  // 0: curl's default
    long request_timeout_ms_ = 0;  // 0: none
    std::size_t body_cap_;
    std::size_t error_body_cap_;
    TransferOutcome outcome_;
    char error_buffer_[CURL_ERROR_SIZE] = {};
    Lane lane_;
    std::chrono::steady_clock::time_point submitted_;
    // From here on, the pool's strand alone uses these.
    CURL* easy_ = nullptr;             // the pool's handle while the transfer runs
    std::uint64_t ticket_ = 0;         // submission order
    BodyBudget* budget_ = nullptr;     // the pool's, while the transfer runs
    std::size_t held_bytes_ = 0;       // bytes of the body, counted in the budget
    bool paused_ = false;              // waiting for the budget to have room
    std::function<void(TransferOutcome)> done_;
    NetworkSteps* steps_ = nullptr;
    // Set from the caller's thread when the caller stops waiting; read on the strand.
    std::shared_ptr<std::atomic<bool>> abandoned_ = std::make_shared<std::atomic<bool>>(false);
};

class CurlPool : public std::enable_shared_from_this<CurlPool> {
public:
    // Bodies received at once hold at most this much (bar the oldest transfer's).
    static constexpr std::size_t DEFAULT_BODY_BUDGET_BYTES = std::size_t{256} << 20;
    // Sets the options every transfer of the pool shares. Handles are kept for later
    // transfers but reset between them, so it runs each time a transfer takes one.
    using HandleSetup = std::function<void(CURL*)>;

    // An idle pool that will run on `executor` (an event loop of the server's); nothing of
    // libcurl is touched until the first transfer.
    static Result<std::shared_ptr<CurlPool>, std::string> create(boost::asio::any_io_executor executor,
                                                                 std::size_t body_budget_bytes = DEFAULT_BODY_BUDGET_BYTES,
                                                                 HandleSetup setup = {});

    // Starts libcurl, its TLS library and the multi handle on first use rather than at
    // start-up, which keeps an idle server a few MiB smaller. Returns the error text when
    // that failed (then every call fails the same way); empty on success.
    const std::string& ensure_started();
    // Removes what still runs (closing its connections) and closes the idle connections.
    // The pool's event loop must still exist; it need not run.
    ~CurlPool();
    CurlPool(const CurlPool&) = delete;
    CurlPool& operator=(const CurlPool&) = delete;

    // For tests: set before the first transfer.
    void set_network_steps(std::shared_ptr<NetworkSteps> steps) { steps_ = std::move(steps); }
    // For tests, once every transfer has ended: the most body memory held at once.
    std::size_t peak_body_bytes() const { return budget_.peak; }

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
                    slot.assign([pool = weak_from_this(), abandoned = t->abandoned_](boost::asio::cancellation_type) {
                        abandoned->store(true);
                        if (auto p = pool.lock()) p->cancel_abandoned();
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
    using Queue = std::deque<std::unique_ptr<Transfer>>;
    using Running = std::unordered_map<CURL*, std::unique_ptr<Transfer>>;
    struct Watch;

    CurlPool(boost::asio::any_io_executor executor, std::size_t body_budget_bytes, HandleSetup setup);
    // From any thread: hands the transfer to the strand.
    void submit(std::unique_ptr<Transfer> transfer);
    // From any thread: asks the strand to drop every transfer whose caller stopped waiting.
    void cancel_abandoned();

    // The rest runs on the strand (or in the destructor, when nothing else can).
    // curl's callbacks: the opening of a connection's socket, which stays registered with
    // the event loop until curl closes it; which socket to watch for what; when to call
    // back on a timeout; and the closing of a socket.
    static curl_socket_t on_open(void* pool, curlsocktype purpose, curl_sockaddr* address);
    static int on_socket(CURL* easy, curl_socket_t socket, int what, void* pool, void* socket_data);
    static int on_timer(CURLM* multi, long timeout_ms, void* pool);
    static int on_close(void* pool, curl_socket_t socket);
    void watch(const std::shared_ptr<Watch>& watch);
    void forget(curl_socket_t socket);
    void arm_timer(std::chrono::steady_clock::time_point due);
    // Tells curl what happened on `socket` (or that its timeout is due), then hands out
    // the transfers that finished.
    void act(curl_socket_t socket, int events);
    void collect_finished();
    void drop_abandoned();
    // Answers a transfer whose caller stopped waiting.
    static void end_abandoned(Transfer& transfer);
    // Starts waiting transfers, oldest first, while their lanes' shares and the body
    // budget allow.
    void start_waiting();
    // The oldest waiting transfer whose lane may start one; nullptr when there is none.
    Queue* next_startable();
    // A transfer leaves the pool: its connection share and body memory are free again.
    void release(Transfer& transfer);
    // Paused transfers go on once the budget has room (they pause again if it has not).
    void resume_paused();
    // A kept easy handle or a new one, with the pool's and the shared options set;
    // nullptr when curl cannot make one.
    CURL* take_handle();
    // Keeps the handle of a transfer that ran to its end, reset, for the next one.
    void give_back(Transfer& transfer);
    // Sets what differs from one transfer to the next.
    void set_request_options(Transfer& transfer, long timeout_ms) const;
    void pass_steps_through(CURL* easy) const;

    boost::asio::strand<boost::asio::any_io_executor> strand_;
    boost::asio::steady_timer timer_;  // curl's next timeout, or earlier
    std::chrono::steady_clock::time_point timer_due_ = std::chrono::steady_clock::time_point::max();  // armed for
    std::chrono::steady_clock::time_point curl_due_ = std::chrono::steady_clock::time_point::max();   // curl's own
    HandleSetup setup_;
    CURLM* multi_ = nullptr;
    std::once_flag started_;
    std::string start_error_;
    // Transfers wait here, first come first served within their lane, rather than in
    // curl's own queue for a connection, where a newer transfer can take a freed
    // connection ahead of older ones.
    std::array<Queue, LANE_COUNT> waiting_;
    Running running_;
    std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches_;
    std::vector<CURL*> spare_handles_;
    std::uint64_t next_ticket_ = 0;
    PoolShares shares_;
    BodyBudget budget_;
    std::shared_ptr<NetworkSteps> steps_;
};

}  // namespace brenvik
