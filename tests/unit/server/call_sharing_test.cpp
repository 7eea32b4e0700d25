// Identical upstream calls sharing one transfer, against the real simulator: the pool's
// network steps count the requests that reach it. Shared within the window and while in
// flight, never across method, query or body, and again on the wire after the window; a
// caller that goes leaves the others their answer, and the last one to go takes the
// transfer with it; an error answer reaches every caller as it came.

#include "server/upstream/call_sharing.hpp"
#include "tests/unit/server/loop_threads.hpp"
#include "tests/unit/server/simulator_process.hpp"

#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace brenvik {
namespace {

using namespace std::chrono_literals;

// Counts the requests sent to the upstream and the answer header lines received.
class RequestCount : public NetworkSteps {
public:
    bool pass(Step step) override {
        if (step == Step::Request) ++sent;
        if (step == Step::Header) ++header_lines;
        return true;
    }
    std::atomic<int> sent{0};
    std::atomic<int> header_lines{0};
};

struct Upstream {
    explicit Upstream(std::vector<std::string> sim_flags, std::chrono::milliseconds window)
        : sim(std::move(sim_flags)), pool(CurlPool::create(loop.executor()).value()) {
        pool->set_network_steps(count);
        if (!pool->ensure_started().empty()) throw std::runtime_error("pool did not start");
        sharing = std::make_shared<CallSharing>(pool, loop.executor(), window);
    }

    std::future<TransferOutcome> call(const std::string& path, std::optional<std::string> post_body = std::nullopt,
                                      boost::asio::cancellation_slot slot = {}) {
        const std::string url = sim.url() + "/" + path;
        auto t = std::make_unique<Transfer>(std::size_t{64} << 20, std::size_t{64} << 10, lane_of(path));
        t->set_url(url);
        std::string key = call_key(url, post_body);
        if (post_body) {
            t->add_header("Content-Type: application/json");
            t->set_post_body(std::move(*post_body));
        }
        return sharing->async_run(std::move(key), std::move(t),
                                  boost::asio::bind_cancellation_slot(slot, boost::asio::use_future));
    }

    test_support::Simulator sim;
    test_support::LoopThreads loop{2};
    std::shared_ptr<RequestCount> count = std::make_shared<RequestCount>();
    std::shared_ptr<CurlPool> pool;
    std::shared_ptr<CallSharing> sharing;
};

const std::string SERIES_A = R"({"type":"client","after":["lab_client_001:0"],"fields":["sent"]})";
const std::string SERIES_B = R"({"type":"client","after":["lab_client_002:0"],"fields":["sent"]})";

TEST(CallSharing, CallsShareOnlyWhenMethodUrlAndBodyAreTheSame) {
    struct Case {
        const char* name;
        std::string first_path;
        std::optional<std::string> first_body;
        std::string second_path;
        std::optional<std::string> second_body;
        int transfers;
    };
    const Case cases[] = {
        {"same GET", "status?tag=lab_client_001&type=client", {}, "status?tag=lab_client_001&type=client", {}, 1},
        {"other query", "status?tag=lab_client_001&type=client", {}, "status?tag=lab_client_002&type=client", {}, 2},
        {"same POST", "series", SERIES_A, "series", SERIES_A, 1},
        {"other body", "series", SERIES_A, "series", SERIES_B, 2},
        {"GET and POST of one URL", "series", std::string(), "series", std::nullopt, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Upstream up({}, 10s);
        // The second starts after the first has been answered: shared from the window.
        TransferOutcome first = up.call(c.first_path, c.first_body).get();
        TransferOutcome second = up.call(c.second_path, c.second_body).get();
        EXPECT_EQ(up.count->sent.load(), c.transfers);
        EXPECT_EQ(first.code, CURLE_OK) << first.error;
        EXPECT_EQ(second.code, CURLE_OK) << second.error;
        if (c.transfers == 1) {
            EXPECT_EQ(first.status, 200);
            EXPECT_EQ(first.body, second.body);
        }
    }
}

TEST(CallSharing, AfterTheWindowACallHasItsOwnTransferAndNothingIsHeld) {
    Upstream up({}, 200ms);
    const std::string path = "status?tag=lab_client_001&type=client";
    EXPECT_EQ(up.call(path).get().status, 200);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(up.sharing->held_calls(), 0u);
    EXPECT_EQ(up.call(path).get().status, 200);
    EXPECT_EQ(up.count->sent.load(), 2);
}

TEST(CallSharing, ACallInFlightIsSharedPastTheWindow) {
    Upstream up({"--latency-ms", "500"}, 50ms);
    const std::string path = "latest?tag=lab_client_001&type=client&limit=5";
    auto first = up.call(path);
    std::this_thread::sleep_for(200ms);
    auto second = up.call(path);
    TransferOutcome a = first.get();
    TransferOutcome b = second.get();
    EXPECT_EQ(up.count->sent.load(), 1);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, b.body);
}

TEST(CallSharing, TheTransferGoesOnlyWithItsLastCaller) {
    Upstream up({"--latency-ms", "400"}, 10s);
    const std::string path = "status?tag=lab_client_001&type=client";
    boost::asio::cancellation_signal leaves, stays;
    auto leaving = up.call(path, std::nullopt, leaves.slot());
    auto staying = up.call(path, std::nullopt, stays.slot());
    std::this_thread::sleep_for(100ms);
    leaves.emit(boost::asio::cancellation_type::terminal);
    try {
        leaving.get();
        ADD_FAILURE() << "the caller that left was answered";
    } catch (const boost::system::system_error& e) {
        EXPECT_EQ(e.code(), boost::asio::error::operation_aborted);
    }
    TransferOutcome answer = staying.get();
    EXPECT_EQ(answer.code, CURLE_OK) << answer.error;
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(up.count->sent.load(), 1);
    const int lines_per_answer = up.count->header_lines.load();
    ASSERT_GT(lines_per_answer, 0);

    // Both callers of another call go: its transfer is removed, and the next identical call
    // starts afresh instead of joining it.
    const std::string other = "status?tag=lab_client_002&type=client";
    boost::asio::cancellation_signal one, two;
    auto a = up.call(other, std::nullopt, one.slot());
    auto b = up.call(other, std::nullopt, two.slot());
    std::this_thread::sleep_for(100ms);
    one.emit(boost::asio::cancellation_type::terminal);
    two.emit(boost::asio::cancellation_type::terminal);
    for (auto* f : {&a, &b}) EXPECT_THROW(f->get(), boost::system::system_error);
    EXPECT_EQ(up.sharing->held_calls(), 1u);  // the first key's answer, still in its window
    TransferOutcome again = up.call(other).get();
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(up.count->sent.load(), 3);
    // The cancelled transfer never received its answer, which came after the fresh call's start.
    EXPECT_EQ(up.count->header_lines.load(), 2 * lines_per_answer);
}

TEST(CallSharing, AnErrorAnswerReachesEveryCallerAsItCame) {
    Upstream up({"--latency-ms", "300", "--fail-status", "503", "--fail-path", "status", "--fail-body", "busy"}, 10s);
    const std::string path = "status?tag=lab_client_001&type=client";
    auto first = up.call(path);
    auto second = up.call(path);
    TransferOutcome a = first.get();
    TransferOutcome b = second.get();
    EXPECT_EQ(up.count->sent.load(), 1);
    for (const TransferOutcome* o : {&a, &b}) {
        EXPECT_EQ(o->code, CURLE_OK);
        EXPECT_EQ(o->status, 503);
        EXPECT_EQ(o->body, "busy");
    }
}

}  // namespace
}  // namespace brenvik
