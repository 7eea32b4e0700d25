// Every network step of an upstream call, failed in turn: the call fails at step 0, then
// at step 1, and so on until one runs through untouched. Each failure must be the error
// its step calls for, and no failure may leave a socket open.

#include "server/http/listener.hpp"
#include "server/upstream/curl_pool.hpp"
#include "server/upstream/morv_client.hpp"
#include "sim/generator.hpp"
#include "sim/service.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>

namespace brenvik {
namespace {

namespace asio = boost::asio;
using Step = NetworkSteps::Step;

// Fails the step numbered `fail_at` (counted from 0 over one call) and counts open sockets.
class FailAtStep final : public NetworkSteps {
public:
    void arm(int step) {
        fail_at_ = step;
        taken_ = 0;
        failed_.reset();
    }
    bool pass(Step step) override {
        if (taken_++ != fail_at_) return true;
        failed_ = step;
        return false;
    }
    void opened(curl_socket_t) override { ++open_; }
    void closed(curl_socket_t) override { --open_; }

    std::optional<Step> failed() const { return failed_; }
    int open_sockets() const { return open_; }

private:
    // Written by the pool's thread during a call and read by the test after it; the
    // completion handed over through the caller's event loop orders the two.
    int fail_at_ = -1;
    int taken_ = 0;
    std::optional<Step> failed_;
    std::atomic<int> open_{0};
};

// The real simulator on a loopback port, served from a thread of its own.
class Simulator {
public:
    explicit Simulator(sim::SimOptions options) {
        auto generator = std::make_shared<const sim::Generator>(sim::GeneratorParams{
            .seed = 3, .servers = 2, .clients = 2, .history = 200, .backfill = 200, .start_ms = sim::now_unix_ms()});
        auto service = std::make_shared<const sim::SimService>(std::move(options), generator);
        auto acceptor = http::bind_listener(io_, {asio::ip::make_address("127.0.0.1"), 0});
        if (!acceptor) throw std::runtime_error(acceptor.error());
        port_ = acceptor->local_endpoint().port();
        asio::co_spawn(io_, http::accept_loop(std::move(acceptor).value(), service, [this]() -> asio::io_context& {
                           return io_;
                       }),
                       asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~Simulator() {
        io_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/v1"; }

private:
    asio::io_context io_;
    unsigned short port_ = 0;
    std::thread thread_;
};

// One call's outcome: nullopt when it succeeded.
using Outcome = std::optional<MorvError>;
using Call = std::function<asio::awaitable<Outcome>(const MorvClient&)>;

template <class T>
Outcome outcome_of(const Result<T, MorvError>& r) {
    if (r) return std::nullopt;
    return r.error();
}

Outcome run(const MorvClient& client, const Call& call) {
    asio::io_context io;
    auto done = asio::co_spawn(io, call(client), asio::use_future);
    io.run();
    return done.get();
}

Call latest(std::string_view upstream_path, std::uint64_t limit) {
    return [upstream_path, limit](const MorvClient& c) -> asio::awaitable<Outcome> {
        co_return outcome_of(co_await c.fetch_records<StatType::Client>(upstream_path, "lab_client_001", limit));
    };
}

Call series() {
    return [](const MorvClient& c) -> asio::awaitable<Outcome> {
        SeriesRequest body{.type = "client", .after = {"lab_client_001:0"}, .fields = {"sent", "lost"}};
        co_return outcome_of(co_await c.post_json<SeriesResponse>("series", body));
    };
}

TEST(UpstreamFaultSweep, EveryStepFailsCleanlyUntilTheCallGoesThrough) {
    struct Case {
        std::string_view name;
        sim::SimOptions options;
        Call call;
        // A warm call finds an idle connection left by an untouched call just before it.
        bool warm;
        // What the untouched call gives: nullopt for success, else the status it fails with.
        std::optional<std::uint16_t> status;
    };
    sim::SimOptions plain;
    sim::SimOptions failing;
    failing.fail_status = 503;
    failing.fail_paths = {"oldest"};
    const Case cases[] = {
        {"a page of records over a new connection", plain, latest("latest", 150), false, std::nullopt},
        {"a page of records over a kept connection", plain, latest("latest", 150), true, std::nullopt},
        {"a series post over a new connection", plain, series(), false, std::nullopt},
        {"a 503 answer over a new connection", failing, latest("oldest", 1), false, 503},
        {"a 503 answer over a kept connection", failing, latest("oldest", 1), true, 503},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Simulator upstream(c.options);
        auto steps = std::make_shared<FailAtStep>();
        std::set<Step> failed_kinds;
        {
            AppConfig config;
            config.morvantile_url = upstream.url();
            auto client = MorvClient::create(config);
            ASSERT_TRUE(client.ok());
            client->pool().set_network_steps(steps);

            bool went_through = false;
            for (int n = 0; n < 1000 && !went_through; ++n) {
                SCOPED_TRACE("failing step " + std::to_string(n));
                if (c.warm) {
                    steps->arm(-1);
                    const Outcome untouched = run(*client, c.call);
                    ASSERT_EQ(untouched.has_value(), c.status.has_value());
                    ASSERT_EQ(steps->open_sockets(), 1) << "the call before keeps its connection";
                }
                steps->arm(n);
                const Outcome outcome = run(*client, c.call);
                const std::optional<Step> failed = steps->failed();
                if (!failed) {
                    went_through = true;
                    ASSERT_GT(n, 0) << "the steps never reached the pool";
                    if (c.status) {
                        ASSERT_TRUE(outcome.has_value());
                        EXPECT_EQ(outcome->kind(), MorvError::Kind::Status);
                        EXPECT_EQ(outcome->status_code(), *c.status);
                        EXPECT_EQ(outcome->detail(), "simulated failure");
                    } else {
                        EXPECT_FALSE(outcome.has_value()) << outcome->display();
                    }
                    EXPECT_EQ(steps->open_sockets(), 1) << "a clean call keeps its connection for the next";
                    break;
                }
                failed_kinds.insert(*failed);
                ASSERT_TRUE(outcome.has_value()) << "a failed step must fail the call";
                // Before any status line nothing was answered; after a 2xx one the body could
                // not be read; after any other status its text could not be.
                const bool answered = *failed == Step::Header || *failed == Step::Body;
                const MorvError::Kind kind =
                    answered && !c.status ? MorvError::Kind::Parse : MorvError::Kind::Request;
                EXPECT_EQ(outcome->kind(), kind) << outcome->display();
                EXPECT_FALSE(outcome->detail().empty());
                EXPECT_EQ(steps->open_sockets(), 0) << "a failed call must not keep its connection";
            }
            EXPECT_TRUE(went_through);
        }
        EXPECT_EQ(steps->open_sockets(), 0) << "the pool closes its idle connection when it goes";
        const std::set<Step> want = c.warm ? std::set<Step>{Step::Request, Step::Header, Step::Body}
                                           : std::set<Step>{Step::Connect, Step::Request, Step::Header, Step::Body};
        EXPECT_EQ(failed_kinds, want) << "every kind of step was failed at least once";
    }
}

}  // namespace
}  // namespace brenvik
