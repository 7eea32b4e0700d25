/*
 * Checks the parts of the upstream client that need no peer: the Authorization value built from
 * the configuration, the request URL, and construction. Expected values are written out in full,
 * so a change in encoding shows up here.
 */
#include "server/upstream/morv_client.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace brenvik {
namespace {

// The outer optional says whether there is an auth section at all, the inner one whether that
// section has a secret. Both of these, and an empty secret, must give no Authorization value.
AppConfig with_secret(std::optional<std::optional<std::string>> secret) {
    AppConfig c;
    c.morvantile_url = "http://127.0.0.1:3000/api/v1";
    if (secret) c.auth = AuthConfig{*secret};
    return c;
}

TEST(MorvClient, AuthorizationValue) {
    EXPECT_EQ(authorization_value(with_secret(std::nullopt)), std::nullopt);
    EXPECT_EQ(authorization_value(with_secret(std::optional<std::string>{})), std::nullopt);
    EXPECT_EQ(authorization_value(with_secret(std::string())), std::nullopt);
    // base64("brenvik:quorbanzel"), base64("brenvik:a"), base64("brenvik: a:b ") — padding 0, 1 and 2.
    EXPECT_EQ(authorization_value(with_secret(std::string("quorbanzel"))), "Basic YnJlbnZpazpxdW9yYmFuemVs");
    EXPECT_EQ(authorization_value(with_secret(std::string("a"))), "Basic YnJlbnZpazph");
    EXPECT_EQ(authorization_value(with_secret(std::string(" a:b "))), "Basic YnJlbnZpazogYTpiIA==");
}

TEST(MorvClient, RequestUrl) {
    struct Case {
        std::string_view base;
        std::string_view path;
        QueryPairs query;
        std::string_view url;
    };
    // A slash is put between base and path without looking at the base, so a trailing slash there
    // is doubled. Pairs keep their order, and names are encoded like values: a space becomes +, a
    // literal + becomes %2B, and é becomes its two UTF-8 bytes.
    const Case cases[] = {
        {"http://h/api/v1", "latest", {}, "http://h/api/v1/latest"},
        {"http://h/api/v1/", "latest", {}, "http://h/api/v1//latest"},
        {"http://h/api/v1", "tags", {{"type", "client"}}, "http://h/api/v1/tags?type=client"},
        {"http://h", "sequence",
         {{"tag", "a b"}, {"type", "server"}, {"seq", "+5"}, {"limit", "300"}, {"direction", "forward"}},
         "http://h/sequence?tag=a+b&type=server&seq=%2B5&limit=300&direction=forward"},
        {"http://h", "x", {{"k&=", "é/?"}}, "http://h/x?k%26%3D=%C3%A9%2F%3F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(request_url(c.base, c.path, c.query), c.url);
    }
}

TEST(MorvClient, CreateDoesNotTouchTheNetworkOrTheUrl) {
    AppConfig c = with_secret(std::string("s"));
    c.morvantile_url = "not a url at all/";
    // This loop is never run, so creation has to succeed without any asynchronous work completing.
    boost::asio::io_context io;
    auto client = MorvClient::create(c, io.get_executor());
    ASSERT_TRUE(client.ok()) << client.error().display();
    EXPECT_EQ(client->base_url(), "not a url at all/");
    EXPECT_EQ(client->authorization(), "Basic YnJlbnZpazpz");
}

}  // namespace
}  // namespace brenvik
