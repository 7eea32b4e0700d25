/*
 * Checks how parse_form_query splits a query into decoded name and value pairs, what it does with
 * malformed input, and where it stops reading.
 */
#include "shell/http/form_query.hpp"

#include <gtest/gtest.h>

using brenvik::http::FormPairs;
using brenvik::http::parse_form_query;

// The empty piece in `&&` gives no pair, a name without `=` gets an empty value, and only the
// first `=` splits. A decoded 0xFF is not valid UTF-8 and becomes U+FFFD.
TEST(FormQuery, SplitsAndDecodes) {
    struct Case {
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
        EXPECT_EQ(parse_form_query(c.query), c.pairs);
    }
}

TEST(FormQuery, StopsAtTheEndOfTheView) {
    // The view covers 11 of the 15 characters; reading on to the terminator would give
    // `clientZZZZ`.
    const std::string buffer = "type=clientZZZZ";
    EXPECT_EQ(parse_form_query(std::string_view(buffer).substr(0, 11)), (FormPairs{{"type", "client"}}));
}

TEST(FormQuery, KeepsMalformedEscapesLiterally) {
    EXPECT_EQ(parse_form_query("a=%&b=%4&c=%zz&%g0=1&d=50%25"),
              (FormPairs{{"a", "%"}, {"b", "%4"}, {"c", "%zz"}, {"%g0", "1"}, {"d", "50%"}}));
}
