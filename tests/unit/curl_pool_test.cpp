// The upstream pool's shares and body budget: a lane stalled on a slow path keeps no other
// lane from its reserve, and bodies received together stay within the budget, bar the one
// transfer that may always go on. Then the pool on its event loop: handles reused from
// one kind of call to another, a loop run by several threads, and a pool that goes while
// calls still run.

#include "server/upstream/curl_pool.hpp"
#include "server/upstream/pool_shares.hpp"
#include "tests/unit/loop_threads.hpp"
#include "tests/unit/simulator_process.hpp"

#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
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

// A call through `pool`: a GET of `path`, or a POST of `post_body` when there is one.
std::future<TransferOutcome> call(CurlPool& pool, const std::string& url, Lane lane,
                                  std::optional<std::string> post_body = std::nullopt) {
    auto t = std::make_unique<Transfer>(std::size_t{64} << 20, std::size_t{64} << 10, lane);
    t->set_url(url);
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

}  // namespace
}  // namespace brenvik
