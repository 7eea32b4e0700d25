/*
 * Checks how a query string becomes decoded name and value pairs in their written order, and which
 * escapes make the whole parse fail.
 */
#include "server/http/form_query.hpp"

#include <gtest/gtest.h>

using brenvik::http::FormPairs;
using brenvik::http::parse_form_query;

TEST(FormQuery, SplitsAndDecodes) {
    struct Case {
        // An empty piece between two '&' gives no pair, a name without '=' gets an empty value,
        // and only the first '=' splits, so "k=a=b" keeps "a=b".
        std::string query;
        FormPairs pairs;
    } cases[] = {
        {"", {}},
        {"tag=edge-1&type=server", {{"tag", "edge-1"}, {"type", "server"}}},
        {"a=x+y%20z&&b", {{"a", "x y z"}, {"b", ""}}},
        {"t%61g=%3Cb%3E&k=a=b", {{"tag", "<b>"}, {"k", "a=b"}}},
        {"v=%c3%a9%FF", {{"v", "\xc3\xa9\xef\xbf\xbd"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto r = parse_form_query(c.query);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.value(), c.pairs);
    }
}

TEST(FormQuery, StopsAtTheEndOfTheView) {
    const std::string buffer = "type=clientZZZZ";
    auto r = parse_form_query(std::string_view(buffer).substr(0, 11));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), (FormPairs{{"type", "client"}}));
}

TEST(FormQuery, RejectsMalformedEscapes) {
    for (std::string q : {"a=%", "a=%4", "a=%zz", "%g0=1"}) {
        SCOPED_TRACE(q);
        EXPECT_FALSE(parse_form_query(q).ok());
    }
}
