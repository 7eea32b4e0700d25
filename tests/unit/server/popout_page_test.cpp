/*
 * Exercises the popout page from raw query string to finished response. Good queries must fill
 * each placeholder of a small template and report the tag and type served; bad ones must give a
 * 400 and report nothing served. The error's content type tells which stage refused the query.
 */
#include "server/routes/popout_page.hpp"

#include <gtest/gtest.h>

using namespace brenvik::routes;

namespace {
// __POPOUT_TAG__ stands here twice, so a replacement that stopped at the first match would fail
// the comparison.
constexpr std::string_view TEMPLATE =
    "<title>Brenvik \u2014 __POPOUT_TITLE__</title><h1>Brenvik: __POPOUT_TAG__</h1>|__BADGE_CLASS__|__BADGE_LETTER__|__POPOUT_TAG__|__POPOUT_DATA__";

std::string header(const brenvik::http::Response& r) {
    return std::string(r.headers[boost::beast::http::field::content_type]);
}
}  // namespace

TEST(PopoutPage, ServesValidQueries) {
    // Parameter order is free and unknown names such as foo are skipped. Names are decoded as well
    // as values: t%61g is read as tag and %73erver as server.
    struct Case {
        std::string query, html, tag, type;
    } cases[] = {
        {"tag=edge-1&type=server",
         "<title>Brenvik \u2014 server \u2014 edge-1</title><h1>Brenvik: edge-1</h1>|badge-server|S|edge-1|{\"tag\":\"edge-1\",\"type\":\"server\"}",
         "edge-1", "server"},
        {"type=client&foo=1&tag=lab_a",
         "<title>Brenvik \u2014 client \u2014 lab_a</title><h1>Brenvik: lab_a</h1>|badge-client|C|lab_a|{\"tag\":\"lab_a\",\"type\":\"client\"}",
         "lab_a", "client"},
        {"t%61g=x&type=%73erver", "<title>Brenvik \u2014 server \u2014 x</title><h1>Brenvik: x</h1>|badge-server|S|x|{\"tag\":\"x\",\"type\":\"server\"}",
         "x", "server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        PopoutAnswer a = popout_answer(TEMPLATE, c.query);
        EXPECT_EQ(a.response.status, boost::beast::http::status::ok);
        EXPECT_EQ(header(a.response), "text/html; charset=utf-8");
        EXPECT_EQ(a.response.body(), c.html);
        // Stops the test on an empty result, because the next two lines read through it.
        ASSERT_TRUE(a.served);
        EXPECT_EQ(a.served->first, c.tag);
        EXPECT_EQ(a.served->second, c.type);
    }
}

TEST(PopoutPage, RejectsBadQueries) {
    const std::string plain = "text/plain; charset=utf-8";
    const std::string json = "application/json";
    // A missing or repeated parameter is refused while reading the query, as plain text. Values
    // that were read but break a rule are answered in JSON, so an empty tag= counts as present and
    // fails on its length. The tag is checked before the type, as the case with both wrong shows.
    // A bad type is quoted in the message, with its double quote escaped for JSON.
    struct Case {
        std::string query, content_type, body;
    } cases[] = {
        {"type=client", plain, "Failed to deserialize query string: missing field `tag`"},
        {"", plain, "Failed to deserialize query string: missing field `tag`"},
        {"tag=x", plain, "Failed to deserialize query string: missing field `type`"},
        {"tag=a&tag=b&type=client", plain, "Failed to deserialize query string: duplicate field `tag`"},
        {"tag=a&type=client&type=server", plain, "Failed to deserialize query string: duplicate field `type`"},
        {"tag=edge%201&type=server", json, R"({"error":"invalid tag: tag must contain only [a-zA-Z0-9_-]"})"},
        {"tag=edge+1&type=server", json, R"({"error":"invalid tag: tag must contain only [a-zA-Z0-9_-]"})"},
        {"tag=&type=client", json, R"({"error":"invalid tag: tag length must be 1-64 characters, got 0"})"},
        {"tag=x&type=Client", json,
         R"({"error":"invalid type: invalid type 'Client': must be 'client' or 'server'"})"},
        {"tag=%3Cb%3E&type=%3Cb%3E", json, R"({"error":"invalid tag: tag must contain only [a-zA-Z0-9_-]"})"},
        {"tag=x&type=%22%3C", json,
         R"({"error":"invalid type: invalid type '\"<': must be 'client' or 'server'"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        PopoutAnswer a = popout_answer(TEMPLATE, c.query);
        EXPECT_EQ(a.response.status, boost::beast::http::status::bad_request);
        EXPECT_EQ(header(a.response), c.content_type);
        EXPECT_EQ(a.response.body(), c.body);
        EXPECT_FALSE(a.served);
    }
}
