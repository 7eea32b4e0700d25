// The simulator's command line: both value forms, endpoint names, pairing rules, and
// refusals that end the process with status 2.

#include "sim/options.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace brenvik::sim {
namespace {

// Feeds argument lists to parse_options() and inspects which alternative of the variant comes
// back. Accepted lists yield SimOptions, whose fields are compared one by one; refusals and the
// help request yield OptionsExit with a status and text, so nothing here ends the test process.
// Where a test takes an alternative with std::get and the other one came back, the exception fails
// that test.
std::variant<SimOptions, OptionsExit> parse(std::vector<std::string_view> args) { return parse_options(args); }

TEST(SimOptions, AcceptedForms) {
    auto o = std::get<SimOptions>(parse({"--servers=5", "--clients", "7", "--fail-path", "/api/v1/series",
                                         "--fail-status", "503", "--malformed", "*", "--busy-tags", "a,,b",
                                         "--backfill", "9000", "--history", "100", "--invalid-tags",
                                         "--fault-window", "250:", "--latency-path", "latest"}));
    EXPECT_EQ(o.servers, 5u);
    EXPECT_EQ(o.clients, 7u);
    // The full path and the short name mean the same endpoint, and the short name is what is
    // stored.
    EXPECT_EQ(o.fail_paths, std::vector<std::string>{"series"});
    EXPECT_EQ(o.fail_status, 503u);
    EXPECT_EQ(o.malformed_paths, std::vector<std::string>{"*"});
    // Empty items between commas are dropped.
    EXPECT_EQ(o.busy_tags, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(o.backfill, 100u);  // never more than the history
    EXPECT_TRUE(o.invalid_tags);
    EXPECT_EQ(o.faults_from_ms, 250u);
    // Nothing after the colon means a window without an end, which differs from an end of 0.
    EXPECT_FALSE(o.faults_until_ms.has_value());
    EXPECT_EQ(o.latency_paths, std::vector<std::string>{"latest"});

    auto defaults = std::get<SimOptions>(parse({}));
    EXPECT_EQ(defaults.listen, "127.0.0.1:3000");
    EXPECT_FALSE(defaults.secret.has_value());
}

TEST(SimOptions, IncidentForms) {
    auto o = std::get<SimOptions>(parse({"--stop", "edge-fra-01@1500", "--stop=lab_client_001@0", "--unlist-stopped",
                                         "--burst", "lab_client_001:lost:-30--21:outage", "--burst=edge-fra-01:decode_error:100-120",
                                         "--burst", "lab_client_002:reordered:-5-+5", "--calm-tags", "lab_client_001,,*"}));
    const auto& in = o.incidents;
    // A repeated option adds to the list, and the order of the command line is kept.
    ASSERT_EQ(in.stops.size(), 2u);
    EXPECT_EQ(in.stops[0].tag, "edge-fra-01");
    EXPECT_EQ(in.stops[0].after_ms, 1500u);
    EXPECT_EQ(in.stops[1].after_ms, 0u);
    EXPECT_TRUE(o.unlist_stopped);
    struct Expected {
        std::string_view tag, counter;
        std::int64_t from, to;
        bool relative, outage;
    };
    // A sign on the bounds makes them relative. In -30--21 the second dash separates and the third
    // belongs to -21; 100-120 has no signs and is absolute; -5-+5 needs the plus to mark its end
    // as relative too.
    const Expected bursts[] = {{"lab_client_001", "lost", -30, -21, true, true},
                               {"edge-fra-01", "decode_error", 100, 120, false, false},
                               {"lab_client_002", "reordered", -5, 5, true, false}};
    ASSERT_EQ(in.bursts.size(), std::size(bursts));
    for (std::size_t i = 0; i < std::size(bursts); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(in.bursts[i].tag, bursts[i].tag);
        EXPECT_EQ(in.bursts[i].counter, bursts[i].counter);
        EXPECT_EQ(in.bursts[i].from, bursts[i].from);
        EXPECT_EQ(in.bursts[i].to, bursts[i].to);
        EXPECT_EQ(in.bursts[i].relative, bursts[i].relative);
        EXPECT_EQ(in.bursts[i].outage, bursts[i].outage);
    }
    // The star stays an ordinary item at this stage and is not expanded into tags.
    EXPECT_EQ(in.calm_tags, (std::vector<std::string>{"lab_client_001", "*"}));
}

TEST(SimOptions, RefusalsAreUsageErrors) {
    // Some values are well formed but refused for what they lack or combine: --fail-status and
    // --fail-path need each other, --unlist-stopped needs a --stop, and outage goes with lost but
    // not with reordered. Among the ranges, 5-3 runs backwards, -5-7 mixes a relative with an
    // absolute bound, and 0-3 starts below sequence 1.
    const std::vector<std::vector<std::string_view>> cases = {
        {"--fail-status", "503"},  {"--fail-path", "series"}, {"--servers"},         {"--servers", "-1"},
        {"--servers", "1e3"},      {"--bogus"},               {"--invalid-tags=1"},  {"--fail-status", "700"},
        {"--malformed", "nope"},   {"--interval-ms", "5"},    {"--history", "0"},    {"--secret-file", "/nonexistent/x"},
        {"positional"},            {"--fault-window", "5"},   {"--fault-window", "9:3"}, {"--fault-window", "x:"},
        {"--latency-path", "nope"},
        {"--stop", "edge-fra-01"},  {"--stop", "@5"},          {"--stop", "a@-1"},     {"--stop", "a@"},
        {"--unlist-stopped"},       {"--unlist-stopped=1", "--stop", "a@1"},
        {"--burst", "a:lost"},      {"--burst", ":lost:1-2"},  {"--burst", "a:sent:1-2"}, {"--burst", "a:packets_sent:1-2"},
        {"--burst", "a:bogus:1-2"}, {"--burst", "a:reordered:1-2:outage"}, {"--burst", "a:lost:1-2:later"},
        {"--burst", "a:lost:5-3"},  {"--burst", "a:lost:-5-7"}, {"--burst", "a:lost:0-3"}, {"--burst", "a:lost:1-1000001"},
        {"--burst", "a:lost:1-"},   {"--burst", "a:lost:+-3"}, {"--burst", "a:lost:1-2:outage:x"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.size() > 1 ? args[1] : args.front());
        auto r = parse(args);
        // Has to be an ASSERT, since the std::get below would throw on an accepted list.
        ASSERT_TRUE(std::holds_alternative<OptionsExit>(r));
        const auto& exit = std::get<OptionsExit>(r);
        EXPECT_EQ(exit.status, 2);
        EXPECT_TRUE(exit.err.starts_with("error: ")) << exit.err;
    }
    // Help uses the same exit type as a refusal but with status 0 and its text in out, and it
    // takes effect even after other valid options.
    auto help = std::get<OptionsExit>(parse({"--servers", "3", "-h"}));
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, SIM_HELP);
}

}  // namespace
}  // namespace brenvik::sim
