// The upstream pool's shares and body budget: a lane stalled on a slow path keeps no other
// lane from its reserve, and bodies received together stay within the budget, bar the one
// transfer that may always go on.

#include "server/upstream/curl_pool.hpp"
#include "server/upstream/pool_shares.hpp"
#include "tests/unit/simulator_process.hpp"

#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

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
    auto pool = CurlPool::create(BUDGET).value();
    ASSERT_EQ(pool->ensure_started(), "");
    const std::string url = upstream.url() + "/latest?tag=lab_client_001&type=client&limit=20000";

    std::vector<std::future<TransferOutcome>> calls;
    for (int i = 0; i < 6; ++i) {
        auto t = std::make_unique<Transfer>(std::size_t{64} << 20, std::size_t{64} << 10, Lane::Records);
        curl_easy_setopt(t->easy(), CURLOPT_URL, url.c_str());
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

}  // namespace
}  // namespace brenvik
