/*
 * Tests a table-driven query reader that decodes a query string into the members of a struct.
 * PARAMS ties each name to a member of Sample and says whether it is required and what a repeat
 * does. The cases then cover rejections, defaults, decoding and the response made from a rejection
 * reason.
 */
#include "server/routes/query_reader.hpp"

#include <gtest/gtest.h>

#include <array>

namespace brenvik::routes {
namespace {

// The initial values double as defaults: a parameter missing from the query leaves its member as
// it is here.
struct Sample {
    std::string tag;
    std::string type;
    std::uint64_t limit = 300;
    std::optional<std::uint64_t> seq;
    std::vector<std::string> after;
    std::string mode = "first";
};

// The order matters, since the first missing required entry is the one reported. Entries without a
// Repeat argument reject a second occurrence, Last keeps the latest value and Append collects them
// all. The array's type is deduced, so query_param must return one type for members of different
// types.
constexpr std::array PARAMS{
    query_param<&Sample::tag>("tag", Presence::Required),
    query_param<&Sample::type>("type", Presence::Required),
    query_param<&Sample::limit>("limit", Presence::Optional),
    query_param<&Sample::seq>("seq", Presence::Optional, Repeat::Last),
    query_param<&Sample::after>("after", Presence::Optional, Repeat::Append),
    query_param<&Sample::mode>("mode", Presence::Optional, Repeat::Last),
};

TEST(QueryReader, RejectsWithTheReasonOfTheFirstFault) {
    struct Case {
        std::string_view query;
        std::string_view reason;
    };
    // The number that is too large is 2 to the power 64, one above the 64-bit maximum. In the last
    // case seq may repeat, yet its second value is still parsed and refused. A bare limit is
    // treated like limit= with nothing after it.
    const Case cases[] = {
        {"", "missing field `tag`"},
        {"type=client", "missing field `tag`"},
        {"tag=a", "missing field `type`"},
        {"limit=1", "missing field `tag`"},  // only the first missing one in table order
        {"tag=a&tag=b&type=c", "duplicate field `tag`"},
        // Met while reading, so it wins over a parameter that is still missing.
        {"tag=a&tag=b", "duplicate field `tag`"},
        {"limit=x", "limit: invalid digit found in string"},
        {"tag=a&type=b&limit=-5", "limit: invalid digit found in string"},
        {"tag=a&type=b&limit=+", "limit: invalid digit found in string"},
        {"tag=a&type=b&limit=1.5", "limit: invalid digit found in string"},
        {"tag=a&type=b&limit=", "limit: cannot parse integer from empty string"},
        {"tag=a&type=b&limit", "limit: cannot parse integer from empty string"},
        {"tag=a&type=b&limit=18446744073709551616", "limit: number too large to fit in target type"},
        {"tag=a&type=b&limit=1&limit=2", "duplicate field `limit`"},
        {"tag=a&type=b&seq=5&seq=z", "seq: invalid digit found in string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto r = read_query<Sample>(c.query, PARAMS);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.reason);
    }
}

TEST(QueryReader, DecodesAndAppliesDefaultsAndRepeats) {
    // Both %20 and + decode to a space, while %2B gives a real plus sign, which is accepted before
    // the largest 64-bit number. The empty mode= counts as given and so replaces the default
    // first.
    auto r = read_query<Sample>(
        "other=1&tag=edge%201+x&after=a:1&type=%63lient&seq=9&after=b%3A2&limit=%2B18446744073709551615&seq=10&mode=",
        PARAMS);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->tag, "edge 1 x");
    EXPECT_EQ(r->type, "client");
    EXPECT_EQ(r->limit, 18446744073709551615ULL);
    EXPECT_EQ(r->seq, 10u);
    EXPECT_EQ(r->after, (std::vector<std::string>{"a:1", "b:2"}));
    EXPECT_EQ(r->mode, "");

    auto defaults = read_query<Sample>("type=server&tag=x", PARAMS);
    ASSERT_TRUE(defaults.ok()) << defaults.error();
    EXPECT_EQ(defaults->limit, 300u);
    EXPECT_FALSE(defaults->seq.has_value());
    EXPECT_TRUE(defaults->after.empty());
    EXPECT_EQ(defaults->mode, "first");
}

TEST(QueryReader, StopsAtTheEndOfTheGivenText) {
    const std::string line = "tag=a&type=client HTTP/1.1";
    // The 9 characters cut off are the space and HTTP/1.1. The view has no terminator at its end,
    // so a reader that ran past its length would take them into the type.
    auto r = read_query<Sample>(std::string_view(line).substr(0, line.size() - 9), PARAMS);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->type, "client");
}

// What form decoding takes literally reaches the handler as it was, not as a rejection.
TEST(QueryReader, ReadsBytesOutsideTheUrlGrammarLiterally) {
    // %zz and the cut-short %4 are not valid escapes, so their characters stay in the value.
    auto r = read_query<Sample>("tag=a|b\"%zz%4&type=\xC3\xA9[0]", PARAMS);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->tag, "a|b\"%zz%4");
    EXPECT_EQ(r->type, "\xC3\xA9[0]");
}

TEST(QueryReader, InvalidUtf8AfterDecodingBecomesReplacementCharacters) {
    auto r = read_query<Sample>("tag=a%FFb&type=c", PARAMS);
    ASSERT_TRUE(r.ok()) << r.error();
    // The literal is split because b is a hex digit and would otherwise be taken into the \xBD
    // escape.
    EXPECT_EQ(r->tag, "a\xEF\xBF\xBD" "b");
}

TEST(QueryReader, RejectionIsPlainText) {
    auto response = query_rejection("missing field `tag`");
    EXPECT_EQ(response.status, http::bhttp::status::bad_request);
    EXPECT_EQ(response.headers[http::bhttp::field::content_type], "text/plain; charset=utf-8");
    EXPECT_EQ(response.body(), "Failed to deserialize query string: missing field `tag`");
}

}  // namespace
}  // namespace brenvik::routes
