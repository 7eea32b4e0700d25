// The upstream pool's shares and body budget: a lane stalled on a slow path keeps no other
// lane from its reserve, and bodies received together stay within the budget, bar the one
// transfer that may always go on. Then the pool on its event loop: handles reused from
// one kind of call to another with nothing of the call before, a loop run by several
// threads, no call moving while nobody runs the loop, calls abandoned while they wait or
// run, a pool that goes while calls still run, and connections the upstream closes while
// they wait for reuse.

#include "server/upstream/curl_pool.hpp"
#include "server/upstream/pool_shares.hpp"
#include "tests/unit/server/loop_threads.hpp"
#include "tests/unit/server/simulator_process.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace brenvik {
namespace {

constexpr std::array LANES{Lane::Series, Lane::Status, Lane::Records, Lane::Tags};

// Starts calls of `lane` while it may; returns how many started.
std::size_t fill(PoolShares& shares, Lane lane) {
    std::size_t n = 0;
    for (; shares.may_start(lane); ++n) shares.started(lane);
    return n;
}

TEST(PoolShares, AStalledLaneLeavesEveryOtherLaneItsReserve) {
    for (Lane stalled : LANES) {
        SCOPED_TRACE(static_cast<int>(stalled));
        PoolShares shares;
        const auto s = static_cast<std::size_t>(stalled);
        EXPECT_EQ(fill(shares, stalled), PoolShares::RESERVED[s] + PoolShares::SHARED);
        std::size_t total = shares.running(stalled);
        for (Lane other : LANES) {
            if (other == stalled) continue;
            EXPECT_EQ(fill(shares, other), PoolShares::RESERVED[static_cast<std::size_t>(other)]);
            total += shares.running(other);
        }
        EXPECT_EQ(total, PoolShares::TOTAL);
        // A call that ends frees its connection for its own lane first.
        shares.finished(Lane::Status);
        EXPECT_EQ(stalled == Lane::Status, shares.may_start(Lane::Series));
        EXPECT_TRUE(shares.may_start(Lane::Status));
    }
}

TEST(PoolShares, LanesBorrowTheSharedConnectionsFirstComeFirstServed) {
    PoolShares shares;
    for (std::size_t i = 0; i < PoolShares::RESERVED[0] + PoolShares::SHARED / 2; ++i) shares.started(Lane::Series);
    EXPECT_EQ(fill(shares, Lane::Records), PoolShares::RESERVED[2] + PoolShares::SHARED / 2);
    EXPECT_EQ(fill(shares, Lane::Series), 0u);
    EXPECT_EQ(lane_of("series"), Lane::Series);
    EXPECT_EQ(lane_of("status"), Lane::Status);
    EXPECT_EQ(lane_of("tags"), Lane::Tags);
    EXPECT_EQ(lane_of("sequence"), Lane::Records);
}

TEST(CurlPool, BodiesReceivedTogetherStayWithinTheBudget) {
    test_support::Simulator upstream({"--history", "20000", "--backfill", "20000"});
    constexpr std::size_t BUDGET = std::size_t{8} << 20;
    test_support::LoopThreads loop;
    auto pool = CurlPool::create(loop.executor(), BUDGET).value();
    ASSERT_EQ(pool->ensure_started(), "");
    const std::string url = upstream.url() + "/latest?tag=lab_client_001&type=client&limit=20000";

    std::vector<std::future<TransferOutcome>> calls;
    for (int i = 0; i < 6; ++i) {
        auto t = std::make_unique<Transfer>(std::size_t{64} << 20, std::size_t{64} << 10, Lane::Records);
        t->set_url(url);
        calls.push_back(pool->async_run(std::move(t), boost::asio::use_future));
    }
    std::size_t body_bytes = 0;  // the largest answer's (timestamps make their sizes differ a little)
    for (auto& call : calls) {
        TransferOutcome out = call.get();
        EXPECT_EQ(out.code, CURLE_OK) << out.error;
        EXPECT_EQ(out.status, 200);
        EXPECT_GT(out.body.size(), BUDGET);  // each answer alone is past the budget
        body_bytes = std::max(body_bytes, out.body.size());
    }
    // Past the budget only by the one transfer that may always go on.
    EXPECT_LE(pool->peak_body_bytes(), BUDGET + body_bytes);
}

// A call through `pool`: a GET of `url`, or a POST of `post_body` when there is one.
std::future<TransferOutcome> call(CurlPool& pool, const std::string& url, Lane lane,
                                  std::optional<std::string> post_body = std::nullopt, long request_timeout_ms = 0) {
    auto t = std::make_unique<Transfer>(std::size_t{64} << 20, std::size_t{64} << 10, lane);
    t->set_url(url);
    t->set_timeouts(0, request_timeout_ms);
    if (post_body) {
        t->add_header("Content-Type: application/json");
        t->set_post_body(std::move(*post_body));
    }
    return pool.async_run(std::move(t), boost::asio::use_future);
}

TEST(CurlPool, AHandleKeptFromOneCallServesTheNextWhateverItsMethod) {
    test_support::Simulator upstream({});
    test_support::LoopThreads loop;
    auto pool = CurlPool::create(loop.executor()).value();
    ASSERT_EQ(pool->ensure_started(), "");
    const std::string series_body = R"({"type":"client","after":["lab_client_001:0"],"fields":["sent"]})";
    struct Case {
        std::string path;
        std::optional<std::string> post_body;
        std::string_view answer_holds;
    };
    // One call at a time, so each runs on the handle the one before left. The upstream
    // answers 405 to the wrong method and 400 to a POST without its body.
    const Case cases[] = {
        {"/series", series_body, R"("series":)"},
        {"/latest?tag=lab_client_001&type=client&limit=3", std::nullopt, R"("records":)"},
        {"/series", series_body, R"("series":)"},
        {"/series", series_body, R"("series":)"},
        {"/tags?type=client", std::nullopt, R"("tags":)"},
        {"/status?tag=lab_client_001&type=client", std::nullopt, R"("status":)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + (c.post_body ? " (POST)" : " (GET)"));
        TransferOutcome out = call(*pool, upstream.url() + c.path, Lane::Records, c.post_body).get();
        EXPECT_EQ(out.code, CURLE_OK) << out.error;
        EXPECT_EQ(out.status, 200) << out.body;
        EXPECT_NE(out.body.find(c.answer_holds), std::string::npos) << out.body;
    }
}

TEST(CurlPool, ALoopRunByManyThreadsAnswersEveryCall) {
    test_support::Simulator upstream({"--latency-ms", "20"});
    test_support::LoopThreads loop(4);
    auto pool = CurlPool::create(loop.executor()).value();
    ASSERT_EQ(pool->ensure_started(), "");
    // More calls than connections, in every lane, so the queue, the shares and the
    // connection reuse all run while four threads take the loop's handlers.
    std::vector<std::future<TransferOutcome>> calls;
    for (int i = 0; i < 200; ++i) {
        const Lane lane = LANES[static_cast<std::size_t>(i) % LANES.size()];
        calls.push_back(call(*pool, upstream.url() + "/status?tag=lab_client_00" + std::to_string(1 + i % 2) + "&type=client", lane));
    }
    for (auto& c : calls) {
        TransferOutcome out = c.get();
        EXPECT_EQ(out.code, CURLE_OK) << out.error;
        EXPECT_EQ(out.status, 200);
    }
}

TEST(CurlPool, ACallKeepsItsLimitAfterAnEarlierDeadlineOfAnotherCallWent) {
    test_support::Simulator upstream({"--latency-ms", "5000", "--latency-path", "latest"});
    test_support::LoopThreads loop;
    auto pool = CurlPool::create(loop.executor()).value();
    ASSERT_EQ(pool->ensure_started(), "");
    // The quick call's deadline comes first and goes with its answer; the pool's timer,
    // armed for it, must then still bring the slow call to its own limit.
    auto quick = call(*pool, upstream.url() + "/status?tag=lab_client_001&type=client", Lane::Status, std::nullopt, 400);
    auto slow = call(*pool, upstream.url() + "/latest?tag=lab_client_001&type=client&limit=1", Lane::Records,
                     std::nullopt, 1200);
    TransferOutcome answered = quick.get();
    EXPECT_EQ(answered.code, CURLE_OK) << answered.error;
    ASSERT_EQ(slow.wait_for(std::chrono::seconds(4)), std::future_status::ready) << "the slow call outlived its limit";
    EXPECT_EQ(slow.get().code, CURLE_OPERATION_TIMEDOUT);
}

// The descriptors this process holds; the simulator runs apart.
int open_descriptors() {
    int n = 0;
    for (int fd = 0; fd < 1024; ++fd) n += fcntl(fd, F_GETFD) != -1;
    return n;
}

TEST(CurlPool, APoolThatGoesWithCallsRunningAndWaitingClosesEveryConnection) {
    test_support::Simulator upstream({"--latency-ms", "5000", "--latency-path", "latest"});
    test_support::LoopThreads loop;
    auto pool = CurlPool::create(loop.executor()).value();
    const int before = open_descriptors();
    ASSERT_EQ(pool->ensure_started(), "");
    std::vector<std::future<TransferOutcome>> calls;
    for (int i = 0; i < 80; ++i) {
        calls.push_back(call(*pool, upstream.url() + "/latest?tag=lab_client_001&type=client&limit=1", Lane::Records));
    }
    // Until every connection the pool may open is open: the rest of the calls wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (open_descriptors() < before + static_cast<int>(PoolShares::RESERVED[2] + PoolShares::SHARED) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(open_descriptors(), before + static_cast<int>(PoolShares::RESERVED[2] + PoolShares::SHARED));
    pool.reset();
    // The calls end unanswered, as their pool went, and none waits on.
    for (auto& c : calls) {
        ASSERT_EQ(c.wait_for(std::chrono::seconds(2)), std::future_status::ready);
        EXPECT_THROW(c.get(), std::future_error);
    }
    EXPECT_EQ(open_descriptors(), before);
}

// An upstream on loopback, a thread per connection, that keeps every request it reads
// (head and body) and answers each with "ok": after `/wait/<ms>` milliseconds for a target
// of that form, else a little later (so the client waits for the answer on its socket).
// A closing upstream then closes the connection while the client holds it idle for reuse.
class LoopbackUpstream {
public:
    enum class After : std::uint8_t { KeepOpen, Close };
    explicit LoopbackUpstream(After after) : after_(after) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            throw std::runtime_error("no listening socket");
        }
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { accept_all(); });
    }
    ~LoopbackUpstream() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        acceptor_.join();
        {
            std::lock_guard lock(mutex_);
            for (int c : open_) ::shutdown(c, SHUT_RDWR);
        }
        for (auto& t : connections_) t.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    int connections() const { return accepted_.load(); }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void accept_all() {
        for (;;) {
            const int c = ::accept(listener_, nullptr, nullptr);
            if (c < 0) return;
            ++accepted_;
            std::lock_guard lock(mutex_);
            open_.push_back(c);
            connections_.emplace_back([this, c] {
                serve(c);
                std::lock_guard lock(mutex_);
                ::close(c);
                open_.erase(std::find(open_.begin(), open_.end(), c));
            });
        }
    }
    void serve(int c) {
        std::string pending;
        char buffer[4096];
        for (;;) {
            std::size_t head_end;
            while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
                const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
                if (n <= 0) return;
                pending.append(buffer, static_cast<std::size_t>(n));
            }
            std::size_t length = 0;
            if (auto at = pending.find("Content-Length: "); at != std::string::npos && at < head_end) {
                length = std::stoul(pending.substr(at + 16));
            }
            while (pending.size() < head_end + 4 + length) {
                const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
                if (n <= 0) return;
                pending.append(buffer, static_cast<std::size_t>(n));
            }
            const std::string request = pending.substr(0, head_end + 4 + length);
            pending.erase(0, request.size());
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            int wait_ms = 50;
            if (request.starts_with("GET /wait/") || request.starts_with("POST /wait/")) {
                wait_ms = std::stoi(request.substr(request.find("/wait/") + 6));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
            const std::string_view answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
            if (::send(c, answer.data(), answer.size(), MSG_NOSIGNAL) < 0 || after_ == After::Close) return;
        }
    }

    After after_;
    int listener_ = -1;
    unsigned short port_ = 0;
    std::atomic<int> accepted_{0};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<int> open_;  // closed, and left, under the lock, so no shutdown hits a reused number
    std::vector<std::thread> connections_;
    std::vector<std::string> requests_;
};

TEST(CurlPool, AConnectionTheUpstreamClosedWhileIdleGivesWayToANewOne) {
    LoopbackUpstream upstream(LoopbackUpstream::After::Close);
    test_support::LoopThreads loop;
    auto pool = CurlPool::create(loop.executor()).value();
    ASSERT_EQ(pool->ensure_started(), "");
    const int before = open_descriptors();
    // Each call finds the connection of the one before closed by its peer: curl drops it
    // and opens one that most likely gets the same descriptor number, which the event
    // loop must then watch afresh. A socket left unwatched stalls its call, which the
    // request limit turns into a failure (an answer takes some 50 ms).
    constexpr int CALLS = 6;
    constexpr long LIMIT_MS = 2000;
    for (int i = 0; i < CALLS; ++i) {
        SCOPED_TRACE("call " + std::to_string(i));
        auto answer = call(*pool, upstream.url(), Lane::Status, std::nullopt, LIMIT_MS);
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the call hangs";
        TransferOutcome out = answer.get();
        EXPECT_EQ(out.code, CURLE_OK) << out.error;
        EXPECT_EQ(out.body, "ok");
        // Let the peer's close arrive before the next call looks at the connection.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(upstream.connections(), CALLS);
    EXPECT_LE(open_descriptors(), before + 1) << "closed connections must not pile up";
}

TEST(CurlPool, AKeptHandleCarriesNothingOfTheCallBefore) {
    LoopbackUpstream upstream(LoopbackUpstream::After::KeepOpen);
    test_support::LoopThreads loop;
    auto pool = CurlPool::create(loop.executor()).value();
    ASSERT_EQ(pool->ensure_started(), "");
    // One call at a time, so the second takes the handle the first left. The first, a POST
    // with a header of its own, fails on its short limit; the second, a plain GET with no
    // limit, waits longer than that for its answer.
    auto first = std::make_unique<Transfer>(std::size_t{64} << 20, std::size_t{64} << 10, Lane::Series);
    first->set_url(upstream.url() + "wait/600");
    first->add_header("X-Probe: first");
    first->set_post_body(R"({"probe":1})");
    first->set_timeouts(0, 200);
    TransferOutcome failed = pool->async_run(std::move(first), boost::asio::use_future).get();
    EXPECT_EQ(failed.code, CURLE_OPERATION_TIMEDOUT) << failed.error;

    TransferOutcome out = call(*pool, upstream.url() + "wait/400", Lane::Series).get();
    EXPECT_EQ(out.code, CURLE_OK) << out.error;
    EXPECT_EQ(out.body, "ok");
    const std::vector<std::string> requests = upstream.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].starts_with("POST /wait/600 HTTP/1.1\r\n")) << requests[0];
    EXPECT_NE(requests[0].find("X-Probe: first\r\n"), std::string::npos) << requests[0];
    EXPECT_TRUE(requests[1].starts_with("GET /wait/400 HTTP/1.1\r\n")) << requests[1];
    for (std::string_view left : {"X-Probe", "Content-Type", "Content-Length", "probe"}) {
        EXPECT_EQ(requests[1].find(left), std::string::npos) << left << " carried over:\n" << requests[1];
    }
}

// Records the threads the network steps run on.
class StepThreads final : public NetworkSteps {
public:
    bool pass(Step) override {
        std::lock_guard lock(mutex_);
        seen_.insert(std::this_thread::get_id());
        ++taken_;
        return true;
    }
    int taken() const {
        std::lock_guard lock(mutex_);
        return taken_;
    }
    std::set<std::thread::id> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    mutable std::mutex mutex_;
    std::set<std::thread::id> seen_;
    int taken_ = 0;
};

TEST(CurlPool, OnlyTheLoopMovesACall) {
    LoopbackUpstream upstream(LoopbackUpstream::After::KeepOpen);
    boost::asio::io_context io;
    auto pool = CurlPool::create(io.get_executor()).value();
    auto steps = std::make_shared<StepThreads>();
    pool->set_network_steps(steps);
    ASSERT_EQ(pool->ensure_started(), "");
    auto answer = call(*pool, upstream.url(), Lane::Status);
    // While nobody runs the loop, the call does not move: no thread of the pool's own
    // connects, sends or reads.
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_EQ(upstream.connections(), 0);
    EXPECT_EQ(steps->taken(), 0);

    auto work = boost::asio::make_work_guard(io);
    std::thread runner([&io] { io.run(); });
    const std::thread::id loop_thread = runner.get_id();
    const bool answered = answer.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    io.stop();
    runner.join();
    ASSERT_TRUE(answered) << "the call hangs";
    TransferOutcome out = answer.get();
    EXPECT_EQ(out.code, CURLE_OK) << out.error;
    EXPECT_EQ(out.body, "ok");
    EXPECT_GE(steps->taken(), 4);  // connect, request, a header line and the body at least
    EXPECT_EQ(steps->seen(), std::set<std::thread::id>{loop_thread});
}

TEST(CurlPool, AnAbandonedCallGivesUpItsPlaceOrItsConnectionAtOnce) {
    test_support::Simulator upstream({"--latency-ms", "5000", "--latency-path", "latest"});
    // The callers' side is a loop of its own, run by this thread, as a connection's is. It
    // outlives the pool's loop: the pool, whose unanswered calls hold work of the callers'
    // loop, may go last on the pool's loop thread, which that loop's end waits for.
    boost::asio::io_context callers;
    auto work = boost::asio::make_work_guard(callers);
    test_support::LoopThreads loop;
    auto pool = CurlPool::create(loop.executor()).value();
    ASSERT_EQ(pool->ensure_started(), "");
    const std::string slow = upstream.url() + "/latest?tag=lab_client_001&type=client&limit=1";
    const std::string quick = upstream.url() + "/status?tag=lab_client_001&type=client";

    struct Ended {
        std::optional<boost::system::error_code> ec;
        long status = 0;
    };
    auto start = [&](const std::string& url, boost::asio::cancellation_signal& gone, Ended& ended) {
        auto t = std::make_unique<Transfer>(std::size_t{64} << 20, std::size_t{64} << 10, Lane::Records);
        t->set_url(url);
        pool->async_run(std::move(t),
                        boost::asio::bind_cancellation_slot(
                            gone.slot(), boost::asio::bind_executor(callers, [&ended](boost::system::error_code ec,
                                                                                      TransferOutcome out) {
                                ended.ec = ec;
                                ended.status = out.status;
                            })));
    };
    auto run_until = [&](const Ended& ended, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!ended.ec && std::chrono::steady_clock::now() < deadline) callers.run_one_for(std::chrono::milliseconds(10));
        return ended.ec.has_value();
    };

    // Every connection of the lane busy with a slow answer, then one slow and one quick
    // call waiting behind them.
    constexpr std::size_t LANE_MAX = PoolShares::RESERVED[static_cast<std::size_t>(Lane::Records)] + PoolShares::SHARED;
    std::deque<boost::asio::cancellation_signal> signals(LANE_MAX + 2);
    std::deque<Ended> ended(LANE_MAX + 2);
    const int before = open_descriptors();
    for (std::size_t i = 0; i < LANE_MAX + 1; ++i) start(slow, signals[i], ended[i]);
    start(quick, signals[LANE_MAX + 1], ended[LANE_MAX + 1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (open_descriptors() < before + static_cast<int>(LANE_MAX) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(open_descriptors(), before + static_cast<int>(LANE_MAX));
    Ended& waiting_slow = ended[LANE_MAX];
    Ended& waiting_quick = ended[LANE_MAX + 1];

    // The waiting slow call goes: it ends at once, and its place is not given to anyone.
    signals[LANE_MAX].emit(boost::asio::cancellation_type::terminal);
    ASSERT_TRUE(run_until(waiting_slow, std::chrono::milliseconds(1000))) << "the abandoned waiting call hangs";
    EXPECT_EQ(*waiting_slow.ec, boost::asio::error::operation_aborted);
    EXPECT_FALSE(run_until(waiting_quick, std::chrono::milliseconds(200))) << "a call started past the lane's share";

    // A running call goes: its connection closes, and the quick call takes its share and
    // answers long before the slow answers come.
    signals[0].emit(boost::asio::cancellation_type::terminal);
    ASSERT_TRUE(run_until(ended[0], std::chrono::milliseconds(1000))) << "the abandoned running call hangs";
    EXPECT_EQ(*ended[0].ec, boost::asio::error::operation_aborted);
    ASSERT_TRUE(run_until(waiting_quick, std::chrono::milliseconds(2000))) << "the freed share went unused";
    EXPECT_FALSE(*waiting_quick.ec);
    EXPECT_EQ(waiting_quick.status, 200);
    for (std::size_t i = 1; i < LANE_MAX; ++i) EXPECT_FALSE(ended[i].ec) << "call " << i << " ended early";
}

}  // namespace
}  // namespace brenvik
