// The upstream pool's shares and body budget: a lane stalled on a slow path keeps no other
// lane from its reserve, and bodies received together stay within the budget, bar the one
// transfer that may always go on. Then the pool on its event loop: handles reused from
// one kind of call to another, a loop run by several threads, a pool that goes while
// calls still run, and connections the upstream closes while they wait for reuse.

#include "server/upstream/curl_pool.hpp"
#include "server/upstream/pool_shares.hpp"
#include "tests/unit/loop_threads.hpp"
#include "tests/unit/simulator_process.hpp"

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
#include <future>
#include <optional>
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

// An upstream on loopback that answers each connection's first request with "ok", a little
// later (so the client waits for the answer on its socket), and then closes the connection
// while the client holds it idle for reuse.
class ClosingUpstream {
public:
    ClosingUpstream() {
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
        thread_ = std::thread([this] { serve(); });
    }
    ~ClosingUpstream() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    int connections() const { return accepted_.load(); }

private:
    void serve() {
        for (;;) {
            const int c = ::accept(listener_, nullptr, nullptr);
            if (c < 0) return;
            ++accepted_;
            std::string request;
            char buffer[1024];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const std::string_view answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
            (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }

    int listener_ = -1;
    unsigned short port_ = 0;
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

TEST(CurlPool, AConnectionTheUpstreamClosedWhileIdleGivesWayToANewOne) {
    ClosingUpstream upstream;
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

}  // namespace
}  // namespace brenvik
