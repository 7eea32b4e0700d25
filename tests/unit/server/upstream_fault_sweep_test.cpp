// Every network step of an upstream call, interrupted in turn: the call is interrupted at
// step 0, then at step 1, and so on until one runs through untouched. A step either fails,
// or is where the caller goes away (its browser disconnected). Each failure must be the
// error its step calls for, and no interrupted call may leave a connection open.

#include "server/routes/records_answer.hpp"
#include "server/routes/series_answer.hpp"
#include "server/upstream/curl_pool.hpp"
#include "server/upstream/morv_client.hpp"
#include "tests/unit/server/loop_threads.hpp"
#include "tests/unit/server/simulator_process.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <thread>

namespace brenvik {
namespace {

namespace asio = boost::asio;
using test_support::Simulator;
using Step = NetworkSteps::Step;

// Interrupts the step numbered `at`, counted from 0 over one call.
class StepSweep final : public NetworkSteps {
public:
    // Fails step `at`; with `instead`, runs that at step `at` and lets the step go on.
    void arm(int at, std::function<void()> instead = {}) {
        at_ = at;
        taken_ = 0;
        hit_.reset();
        instead_ = std::move(instead);
    }
    bool pass(Step step) override {
        if (taken_++ != at_) return true;
        hit_ = step;
        if (!instead_) return false;
        instead_();
        return true;
    }
    // The step interrupted in the last call; nullopt when that call had fewer steps.
    std::optional<Step> hit() const { return hit_; }

private:
    // Written on the pool's thread during a call and read by the test after it; the
    // completion handed over through the caller's event loop orders the two.
    int at_ = -1;
    int taken_ = 0;
    std::optional<Step> hit_;
    std::function<void()> instead_;
};

// The descriptors this process holds. The simulator runs apart, so once the pool is
// started the only ones that come and go are the pool's connections.
int open_descriptors() {
    int n = 0;
    for (int fd = 0; fd < 1024; ++fd) n += fcntl(fd, F_GETFD) != -1;
    return n;
}

// One call's outcome: nullopt when it succeeded.
using Outcome = std::optional<MorvError>;
using Call = std::function<asio::awaitable<Outcome>(const MorvClient&)>;

template <class T>
Outcome outcome_of(const Result<T, MorvError>& r) {
    if (r) return std::nullopt;
    return r.error();
}

Call records(std::string_view upstream_path, std::uint64_t limit) {
    return [upstream_path, limit](const MorvClient& c) -> asio::awaitable<Outcome> {
        co_return outcome_of(co_await c.get_read(std::string(upstream_path),
                                                 records_query(StatType::Client, "lab_client_001", limit, std::nullopt),
                                                 &routes::records_answer<StatType::Client>));
    };
}

Call series() {
    return [](const MorvClient& c) -> asio::awaitable<Outcome> {
        SeriesRequest body{.type = "client", .after = {"lab_client_001:0"}, .fields = {"sent", "lost"}};
        co_return outcome_of(co_await c.post_read("series", body, &routes::series_answer));
    };
}

enum class Interrupt : std::uint8_t { Fail, CallerGoes };

struct Ended {
    Outcome outcome;       // what the call returned
    bool aborted = false;  // the call ended in operation_aborted instead
};

// One call with step `at` interrupted.
Ended call_once(const MorvClient& client, const Call& call, StepSweep& steps, int at, Interrupt how) {
    asio::io_context io;
    asio::cancellation_signal gone;
    std::function<void()> instead;
    if (how == Interrupt::CallerGoes) {
        // On the pool's thread: the caller's loop cancels the call, as the server does for a
        // request whose client disconnected, while the transfer waits at this step.
        instead = [&] {
            std::promise<void> emitted;
            asio::post(io, [&] {
                gone.emit(asio::cancellation_type::terminal);
                emitted.set_value();
            });
            emitted.get_future().wait();
        };
    }
    steps.arm(at, std::move(instead));
    auto done = asio::co_spawn(io, call(client), asio::bind_cancellation_slot(gone.slot(), asio::use_future));
    io.run();
    Ended ended;
    try {
        ended.outcome = done.get();
    } catch (const boost::system::system_error& e) {
        if (e.code() != asio::error::operation_aborted) throw;
        ended.aborted = true;
    }
    return ended;
}

struct Case {
    std::string_view name;
    std::vector<std::string> sim_flags;
    Call call;
    // A warm call finds an idle connection left by an untouched call just before it.
    bool warm;
    // What the untouched call gives: nullopt for success, else the status it fails with.
    std::optional<std::uint16_t> status;
};

std::vector<Case> cases() {
    const std::vector<std::string> failing{"--fail-status", "503", "--fail-path", "oldest"};
    return {
        {"a page of records over a new connection", {}, records("latest", 150), false, std::nullopt},
        {"a page of records over a kept connection", {}, records("latest", 150), true, std::nullopt},
        {"a series post over a new connection", {}, series(), false, std::nullopt},
        {"a 503 answer over a new connection", failing, records("oldest", 1), false, 503},
        {"a 503 answer over a kept connection", failing, records("oldest", 1), true, 503},
    };
}

void expect_untouched(const Case& c, const Ended& ended) {
    ASSERT_FALSE(ended.aborted);
    if (c.status) {
        ASSERT_TRUE(ended.outcome.has_value());
        EXPECT_EQ(ended.outcome->kind(), MorvError::Kind::Status);
        EXPECT_EQ(ended.outcome->status_code(), *c.status);
        EXPECT_EQ(ended.outcome->detail(), "simulated failure");
    } else {
        EXPECT_FALSE(ended.outcome.has_value()) << ended.outcome->display();
    }
}

// What `sweep` saw: the kinds of step interrupted, and how many calls ended aborted.
struct Swept {
    std::set<Step> kinds;
    int aborted = 0;
};

// Interrupts step 0, 1, 2, … of the case's call until a call has no step left to
// interrupt; `check` judges each interrupted call, given the connections it left open.
Swept sweep(const Case& c, Interrupt how, const std::function<void(Step, const Ended&, int)>& check) {
    Simulator upstream(c.sim_flags);
    Swept swept;
    const int before_client = open_descriptors();
    {
        test_support::LoopThreads pool_loop;
        AppConfig config;
        config.morvantile_url = upstream.url();
        auto client = MorvClient::create(config, pool_loop.executor());
        EXPECT_TRUE(client.ok());
        if (!client) return swept;
        auto steps = std::make_shared<StepSweep>();
        client->pool().set_network_steps(steps);
        // A call that fails before it connects starts the pool and leaves no connection:
        // what is open beyond this count are the pool's connections.
        call_once(*client, c.call, *steps, 0, Interrupt::Fail);
        const int base = open_descriptors();
        const auto connections = [base] { return open_descriptors() - base; };

        bool went_through = false;
        for (int n = 0; n < 1000 && !went_through; ++n) {
            SCOPED_TRACE("step " + std::to_string(n));
            if (c.warm) {
                expect_untouched(c, call_once(*client, c.call, *steps, -1, how));
                EXPECT_EQ(connections(), 1) << "the call before keeps its connection";
            }
            const Ended ended = call_once(*client, c.call, *steps, n, how);
            if (const std::optional<Step> hit = steps->hit()) {
                swept.kinds.insert(*hit);
                swept.aborted += ended.aborted;
                check(*hit, ended, connections());
                continue;
            }
            went_through = true;
            EXPECT_GT(n, 0) << "the steps never reached the pool";
            expect_untouched(c, ended);
            EXPECT_EQ(connections(), 1) << "a clean call keeps its connection for the next";
        }
        EXPECT_TRUE(went_through);
    }
    EXPECT_EQ(open_descriptors(), before_client) << "the pool closes its idle connection when it goes";
    return swept;
}

std::set<Step> every_step(bool warm) {
    if (warm) return {Step::Request, Step::Header, Step::Body};
    return {Step::Connect, Step::Request, Step::Header, Step::Body};
}

TEST(UpstreamFaultSweep, EveryStepFailsCleanlyUntilTheCallGoesThrough) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const auto check = [&](Step failed, const Ended& ended, int connections) {
            ASSERT_FALSE(ended.aborted);
            ASSERT_TRUE(ended.outcome.has_value()) << "a failed step must fail the call";
            // Before any status line nothing was answered; after a 2xx one the body could
            // not be read; after any other status its text could not be.
            const bool answered = failed == Step::Header || failed == Step::Body;
            const MorvError::Kind kind = answered && !c.status ? MorvError::Kind::Parse : MorvError::Kind::Request;
            EXPECT_EQ(ended.outcome->kind(), kind) << ended.outcome->display();
            EXPECT_FALSE(ended.outcome->detail().empty());
            EXPECT_EQ(connections, 0) << "a failed call must not keep its connection";
        };
        EXPECT_EQ(sweep(c, Interrupt::Fail, check).kinds, every_step(c.warm)) << "every kind of step was failed";
    }
}

TEST(UpstreamFaultSweep, ACallerThatGoesAwayAtAnyStepLeavesNoConnection) {
    int aborted = 0;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const auto check = [&](Step, const Ended& ended, int connections) {
            if (ended.aborted) {
                EXPECT_EQ(connections, 0) << "an abandoned transfer closes its connection";
                return;
            }
            // The rest of the answer came in with this step: the call ends as if untouched.
            expect_untouched(c, ended);
            EXPECT_EQ(connections, 1);
        };
        const Swept swept = sweep(c, Interrupt::CallerGoes, check);
        EXPECT_EQ(swept.kinds, every_step(c.warm)) << "every kind of step was reached";
        aborted += swept.aborted;
    }
    EXPECT_GT(aborted, 0) << "no call was abandoned mid-transfer, so the sweep proved nothing";
}

}  // namespace
}  // namespace brenvik
