/*
 * Checks the validation of a series request, both the message for each kind of fault and the
 * upstream request built from good input. Most cases start from valid() and spoil one or more
 * members, so the message shows which check fails first. The limits are tested on both sides, for
 * example 64 cursors accepted and 65 refused.
 */
#include "server/routes/series_query.hpp"

#include <gtest/gtest.h>

namespace brenvik::routes {
namespace {

// Must pass validation as it stands, or the cases built on it would report a fault they did not
// introduce.
SeriesQuery valid() {
    return SeriesQuery{.type = "client", .fields = "lost", .after = {"a:1"}};
}

// Gives t0:1, t1:1 and so on. The tags differ, so a long list does not trip the duplicate check
// before the count is tested.
std::vector<std::string> cursors(std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(std::string("t").append(std::to_string(i)).append(":1"));
    return out;
}

TEST(SeriesQuery, ReportsTheFirstFailureInOrder) {
    struct Case {
        std::string_view name;
        SeriesQuery query;
        std::string message;
    };
    // Applies the change to a fresh copy, so one case cannot affect another.
    auto with = [](auto change) {
        SeriesQuery q = valid();
        change(q);
        return q;
    };
    const std::string long_name(33, 'a');
    // The order is type, number of cursors, the cursors themselves, fields, time, limit. Several
    // cases hold two faults to fix it: the first has a wrong type and no cursor, and only the type
    // is reported. Duplicates go by tag alone, so a:1 clashes with a:0123456789abcdef:3 although
    // the forms differ. Empty names between commas are skipped rather than counted, so the 33
    // names case fails for its 33 f entries and not for the 65 leading commas.
    const Case cases[] = {
        {"type first", with([](auto& q) { q.type = "Client"; q.after.clear(); }),
         "invalid type 'Client': must be 'client' or 'server'"},
        {"no cursor", with([](auto& q) { q.after.clear(); q.fields = ""; }), "after must contain 1-64 entries, got 0"},
        {"65 cursors", with([](auto& q) { q.after = cursors(65); }), "after must contain 1-64 entries, got 65"},
        {"no colon", with([](auto& q) { q.after = {"abc"}; }), "after must be TAG:RUN:SEQUENCE or TAG:SEQUENCE"},
        // The tag is checked before the number of colons.
        {"bad tag, many colons", with([](auto& q) { q.after = {"a b:1:2:3"}; }), "tag must contain only [a-zA-Z0-9_-]"},
        {"empty tag", with([](auto& q) { q.after = {":1"}; }), "tag length must be 1-64 characters, got 0"},
        {"three colons", with([](auto& q) { q.after = {"a:1:2:3"}; }), "after must be TAG:RUN:SEQUENCE or TAG:SEQUENCE"},
        {"empty run", with([](auto& q) { q.after = {"a::5"}; }), "after run must be 16 lowercase hex digits"},
        {"upper-case run", with([](auto& q) { q.after = {"a:0123456789ABCDEF:5"}; }), "after run must be 16 lowercase hex digits"},
        {"negative sequence", with([](auto& q) { q.after = {"a:-5"}; }), "after sequence must be a non-negative integer"},
        {"empty sequence", with([](auto& q) { q.after = {"a:"}; }), "after sequence must be a non-negative integer"},
        {"sequence overflow", with([](auto& q) { q.after = {"a:18446744073709551616"}; }),
         "after sequence must be a non-negative integer"},
        {"same tag, other form", with([](auto& q) { q.after = {"a:1", "b:2", "a:0123456789abcdef:3"}; }),
         "duplicate tag in after: 'a'"},
        {"64th repeats the first", with([](auto& q) { q.after = cursors(63); q.after.push_back("t0:9"); }),
         "duplicate tag in after: 't0'"},
        // A bad later cursor is reported before any field problem.
        {"cursor before fields", with([](auto& q) { q.after = {"a:1", "b"}; q.fields = ""; }),
         "after must be TAG:RUN:SEQUENCE or TAG:SEQUENCE"},
        {"only separators", with([](auto& q) { q.fields = " , ,, "; }), "fields must name at least one field"},
        {"33 names", with([](auto& q) { q.fields = std::string(65, ','); for (int i = 0; i < 33; ++i) q.fields += "f,"; }),
         "fields must contain 1-32 names"},
        {"33-byte name", with([&](auto& q) { q.fields = "lost," + long_name; }), "invalid field name '" + std::string(33, 'a') + "'"},
        {"upper case", with([](auto& q) { q.fields = "Lost"; }), "invalid field name 'Lost'"},
        {"hyphen", with([](auto& q) { q.fields = "rtt-avg"; }), "invalid field name 'rtt-avg'"},
        {"time", with([](auto& q) { q.time = "unix"; q.limit = 0; }), "invalid time 'unix': must be 'rfc3339' or 'offset'"},
        {"limit 0", with([](auto& q) { q.limit = 0; }), "limit must be >= 1"},
        {"limit 361", with([](auto& q) { q.limit = 361; }), "limit 361 exceeds maximum 360"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = validate_series_query(c.query);
        // Has to hold before error() is read on the next lines.
        ASSERT_FALSE(r.ok());
        ASSERT_TRUE(r.error().is_bad_request());
        EXPECT_EQ(r.error().message(), c.message);
    }
}

TEST(SeriesQuery, AcceptedRequestBecomesTheUpstreamBody) {
    SeriesQuery q{.type = "server",
                  .fields = " lost , rtt_avg_ns,,lost ",
                  .after = {"a:5", "b:+5", "c:0123456789abcdef:0"},
                  .limit = 360,
                  .time = "offset"};
    auto r = validate_series_query(q);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->type, StatType::Server);
    EXPECT_EQ(r->request.type, "server");
    // Cursors are passed on as written, so b:+5 keeps its plus sign even though it was checked as
    // a number.
    EXPECT_EQ(r->request.after, (std::vector<std::string>{"a:5", "b:+5", "c:0123456789abcdef:0"}));
    // Names are trimmed and empty ones dropped, but a repeated name stays and the order is kept.
    EXPECT_EQ(r->request.fields, (std::vector<std::string>{"lost", "rtt_avg_ns", "lost"}));
    EXPECT_EQ(r->request.time, "offset");
    EXPECT_EQ(r->request.limit, 360u);

    // Each limit at its top at once: 64 cursors, a 32-byte name, and 32 names made of that one
    // plus 31 times f.
    SeriesQuery most = valid();
    most.after = cursors(64);
    most.fields = std::string(32, 'z');
    for (int i = 1; i < 32; ++i) most.fields += ",f";
    EXPECT_TRUE(validate_series_query(most).ok());
}

}  // namespace
}  // namespace brenvik::routes
