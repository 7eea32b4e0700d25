// The simulator's command line: both value forms, endpoint names, pairing rules, and
// refusals that end the process with status 2.

#include "sim/options.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace brenvik::sim {
namespace {

// A refusal comes back as an OptionsExit value, so the test can inspect the status and text
// without the process ending.
std::variant<SimOptions, OptionsExit> parse(std::vector<std::string_view> args) { return parse_options(args); }

TEST(SimOptions, AcceptedForms) {
    // std::get throws if the line was refused, which fails the test. Values are given both after
    // "=" and as the next argument.
    auto o = std::get<SimOptions>(parse({"--servers=5", "--clients", "7", "--fail-path", "/api/v1/series",
                                         "--fail-status", "503", "--malformed", "*", "--busy-tags", "a,,b",
                                         "--backfill", "9000", "--history", "100", "--invalid-tags",
                                         "--fault-window", "250:", "--latency-path", "latest"}));
    EXPECT_EQ(o.servers, 5u);
    EXPECT_EQ(o.clients, 7u);
    // The full path "/api/v1/series" is cut down to the bare endpoint name.
    EXPECT_EQ(o.fail_paths, std::vector<std::string>{"series"});
    EXPECT_EQ(o.fail_status, 503u);
    EXPECT_EQ(o.malformed_paths, std::vector<std::string>{"*"});
    EXPECT_EQ(o.busy_tags, (std::vector<std::string>{"a", "b"}));
    // --backfill comes before --history on this line, so the cap can only be applied once both
    // have been read: 9000 becomes 100.
    EXPECT_EQ(o.backfill, 100u);  // never more than the history
    EXPECT_TRUE(o.invalid_tags);
    EXPECT_EQ(o.faults_from_ms, 250u);
    EXPECT_FALSE(o.faults_until_ms.has_value());
    EXPECT_EQ(o.latency_paths, std::vector<std::string>{"latest"});

    auto defaults = std::get<SimOptions>(parse({}));
    EXPECT_EQ(defaults.listen, "127.0.0.1:3000");
    EXPECT_FALSE(defaults.secret.has_value());
}

TEST(SimOptions, RefusalsAreUsageErrors) {
    // --fail-status and --fail-path are each refused without the other. A fault window needs its
    // colon and must not end before it starts, so "5" and "9:3" fail while "250:" above is
    // open-ended.
    const std::vector<std::vector<std::string_view>> cases = {
        {"--fail-status", "503"},  {"--fail-path", "series"}, {"--servers"},         {"--servers", "-1"},
        {"--servers", "1e3"},      {"--bogus"},               {"--invalid-tags=1"},  {"--fail-status", "700"},
        {"--malformed", "nope"},   {"--interval-ms", "5"},    {"--history", "0"},    {"--secret-file", "/nonexistent/x"},
        {"positional"},            {"--fault-window", "5"},   {"--fault-window", "9:3"}, {"--fault-window", "x:"},
        {"--latency-path", "nope"},
    };
    for (const auto& args : cases) {
        // Several cases share a first argument, so the error text printed below helps tell them
        // apart.
        SCOPED_TRACE(args.front());
        auto r = parse(args);
        ASSERT_TRUE(std::holds_alternative<OptionsExit>(r));
        const auto& exit = std::get<OptionsExit>(r);
        EXPECT_EQ(exit.status, 2);
        EXPECT_TRUE(exit.err.starts_with("error: ")) << exit.err;
    }
    // Help wins over the valid option before it and, unlike a refusal, gives status 0 with its
    // text in out.
    auto help = std::get<OptionsExit>(parse({"--servers", "3", "-h"}));
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, SIM_HELP);
}

}  // namespace
}  // namespace brenvik::sim
