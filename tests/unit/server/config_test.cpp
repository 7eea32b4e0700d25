#include "server/config.hpp"

#include <gtest/gtest.h>

namespace brenvik {
namespace {

const std::string REQUIRED =
    R"("listen_addr":"127.0.0.1","listen_port":8080,"morvantile_url":"http://127.0.0.1:3000/api/v1")";

TEST(Config, TemplateIsTheDocumentedTwelveLinesAndLoadsCleanly) {
    EXPECT_EQ(CONFIG_TEMPLATE.size(), 284u);
    EXPECT_EQ(std::count(CONFIG_TEMPLATE.begin(), CONFIG_TEMPLATE.end(), '\n'), 11);
    auto c = parse_config(CONFIG_TEMPLATE, "t.json");
    ASSERT_TRUE(c.ok()) << c.error();
    EXPECT_FALSE(morv_url_hint(c->morvantile_url).has_value());
    EXPECT_EQ(debug_render(*c),
              "AppConfig { listen_addr: \"127.0.0.1\", listen_port: 8080, morvantile_url: "
              "\"http://127.0.0.1:3000/api/v1\", morv_connect_timeout_secs: 5, morv_request_timeout_secs: 30, "
              "auth: Some(AuthConfig { brenvik_secret: Some(\"<redacted>\") }), api_max_limit: -1, "
              "tag_health_refresh_secs: 60 }");
}

TEST(Config, ConfigArgumentGivesAPathNothingOrTheTemplate) {
    EXPECT_EQ(std::get<std::optional<std::string>>(handle_config(std::nullopt)), std::nullopt);
    EXPECT_EQ(std::get<std::optional<std::string>>(handle_config("a.json")), "a.json");
    // The empty value is what a bare --config yields: the template and status 0, no file read.
    auto exit = std::get<cli::Exit>(handle_config(""));
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(exit.out, std::string(CONFIG_TEMPLATE) + "\n");
    EXPECT_EQ(exit.err, "");
}

TEST(Config, DefaultsAndTheRedactedAuthRendering) {
    struct Case {
        std::string extra;
        std::string auth_rendering;
    };
    const Case cases[] = {
        {"", "auth: None"},
        {R"(,"auth":null)", "auth: None"},
        {R"(,"auth":{})", "auth: Some(AuthConfig { brenvik_secret: None })"},
        {R"(,"auth":{"brenvik_secret":null})", "auth: Some(AuthConfig { brenvik_secret: None })"},
        {R"(,"auth":{"brenvik_secret":""})", "auth: Some(AuthConfig { brenvik_secret: Some(\"<redacted>\") })"},
        {R"(,"auth":{"brenvik_secret":"hunter2"},"comment":"ignored")",
         "auth: Some(AuthConfig { brenvik_secret: Some(\"<redacted>\") })"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        auto r = parse_config("{" + REQUIRED + c.extra + "}", "c.json");
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->morv_connect_timeout_secs, 5u);
        EXPECT_EQ(r->morv_request_timeout_secs, 30u);
        EXPECT_EQ(r->api_max_limit, -1);
        EXPECT_EQ(r->tag_health_refresh_secs, 60u);
        std::string rendered = debug_render(*r);
        EXPECT_NE(rendered.find(c.auth_rendering), std::string::npos) << rendered;
        EXPECT_EQ(rendered.find("hunter2"), std::string::npos);
    }
}

TEST(Config, EveryFailureHasItsMessage) {
    const std::string parse = "failed to parse config file 'c.json': ";
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {R"({"listen_port":1,"morvantile_url":"u"})", parse + "missing field `listen_addr` at line 1 column 38"},
        {R"({})", parse + "missing field `listen_addr` at line 1 column 2"},
        {R"({"listen_addr":"a","listen_addr":"b"})", parse + "duplicate field `listen_addr` at line 1 column 32"},
        {"{" + REQUIRED + R"(,"auth":{"comment":1}})",
         parse + "unknown field `comment`, expected `brenvik_secret` at line 1 column 111"},
        {R"({"listen_addr":"a","listen_port":"8080"})",
         parse + "invalid type: string \"8080\", expected u16 at line 1 column 39"},
        {R"({"listen_addr":"a","listen_port":70000})",
         parse + "invalid value: integer `70000`, expected u16 at line 1 column 38"},
        {"{" + REQUIRED + R"(,"morv_connect_timeout_secs":-1})",
         parse + "invalid value: integer `-1`, expected u64 at line 1 column 124"},
        {"{" + REQUIRED + R"(,"tag_health_refresh_secs":1.5})",
         parse + "invalid type: floating point `1.5`, expected u64 at line 1 column 123"},
        // Nothing of `auth` is quoted, not even a mistyped secret.
        {"{" + REQUIRED + R"(,"auth":"hunter2"})", parse + "invalid type: string, expected struct AuthConfig at line 1 column 110"},
        {"{" + REQUIRED + R"(,"auth":{"brenvik_secret":987654321}})",
         parse + "invalid type: integer, expected a string at line 1 column 128"},
        {"{" + REQUIRED + R"(,"auth":{"brenvik_secret":true}})",
         parse + "invalid type: boolean, expected a string at line 1 column 123"},
        {"{" + REQUIRED, parse + "EOF while parsing an object at line 1 column 93"},
        {"", parse + "EOF while parsing a value at line 1 column 0"},
        {"{" + REQUIRED + "} {}", parse + "trailing characters at line 1 column 96"},
        {"{" + REQUIRED + R"(,"listen_port":0})", parse + "duplicate field `listen_port` at line 1 column 107"},
        {R"({"listen_addr":"a","listen_port":0,"morvantile_url":"u","api_max_limit":0,"tag_health_refresh_secs":0})",
         "listen_port must be non-zero (port 0 is not allowed)"},
        {"{" + REQUIRED + R"(,"api_max_limit":0,"tag_health_refresh_secs":0})",
         "api_max_limit must be -1 (unlimited) or a positive integer"},
        {"{" + REQUIRED + R"(,"api_max_limit":-2})", "api_max_limit must be -1 (unlimited) or a positive integer"},
        {"{" + REQUIRED + R"(,"tag_health_refresh_secs":0})", "tag_health_refresh_secs must be a positive integer"},
        {"{" + REQUIRED + R"(,"upstream_coalesce_ms":60001})",
         "upstream_coalesce_ms must be between 0 (off) and 60000, got 60001"},
        {"{" + REQUIRED + R"(,"upstream_coalesce_ms":-5})",
         parse + "invalid value: integer `-5`, expected u64 at line 1 column 119"},
        {"{" + REQUIRED + R"(,"upstream_coalesce_ms":"500"})",
         parse + "invalid type: string \"500\", expected u64 at line 1 column 122"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = parse_config(c.text, "c.json");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.message);
    }
    for (std::string_view limit : {"-1", "1"}) {
        SCOPED_TRACE(limit);
        EXPECT_TRUE(parse_config("{" + REQUIRED + ",\"api_max_limit\":" + std::string(limit) + "}", "c").ok());
    }
    EXPECT_TRUE(parse_config("{" + REQUIRED + ",\"morv_request_timeout_secs\":0}", "c").ok());
}

// Sharing upstream calls is off unless asked for, and the configuration renders as it
// always did unless it is on.
TEST(Config, UpstreamCoalesceWindow) {
    struct Case {
        std::string extra;
        std::uint64_t window_ms;
        std::string rendering_end;
    };
    const Case cases[] = {
        {"", 0, "tag_health_refresh_secs: 60 }"},
        {R"(,"upstream_coalesce_ms":0)", 0, "tag_health_refresh_secs: 60 }"},
        {R"(,"upstream_coalesce_ms":500)", 500, "tag_health_refresh_secs: 60, upstream_coalesce_ms: 500 }"},
        {R"(,"upstream_coalesce_ms":60000)", 60000, "tag_health_refresh_secs: 60, upstream_coalesce_ms: 60000 }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        auto r = parse_config("{" + REQUIRED + c.extra + "}", "c.json");
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->upstream_coalesce_ms, c.window_ms);
        EXPECT_TRUE(debug_render(*r).ends_with(c.rendering_end)) << debug_render(*r);
    }
}

// A URL the HTTP client could never use is refused, one it can use today is kept, however
// odd; the refusal shows the URL as the logs do, without its user information.
TEST(Config, MorvantileUrlMustBeOneTheClientCanUse) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view json_url;  // as written in the file
        std::string_view message;   // empty: accepted
    };
    const Case cases[] = {
        {"http://127.0.0.1:3000/api/v1", ""},
        {"https://user:pass@morvantile.example/api/v1?x=1#f", ""},
        {"HTTP://[::1]:3000/api/v1", ""},
        {"127.0.0.1:3000/api/v1", ""},  // the client guesses http
        {"u", ""},
        {"http:/h/api/v1", ""},
        {"http://u:p@[::1/api/v1", "invalid morvantile_url 'http://<redacted>@[::1/api/v1': Bad IPv6 address"},
        {"ftp://h/api/v1", "invalid morvantile_url 'ftp://h/api/v1': scheme ftp is not http or https"},
        {"ftp.example.com/api/v1", "invalid morvantile_url 'ftp.example.com/api/v1': scheme ftp is not http or https"},
        {"file:///etc/passwd", "invalid morvantile_url 'file:///etc/passwd': scheme file is not http or https"},
        {"http://", "invalid morvantile_url 'http://': No host part in the URL"},
        {"", "invalid morvantile_url '': No host part in the URL"},
        {"https://k@:8443/api/v1", "invalid morvantile_url 'https://<redacted>@:8443/api/v1': No host part in the URL"},
        {"http://h:99999/api/v1",
         "invalid morvantile_url 'http://h:99999/api/v1': Port number was not a decimal number between 0 and 65535"},
        {"http://h/api v1", "invalid morvantile_url 'http://h/api v1': Bad path"},
        {"not a url/", "invalid morvantile_url 'not a url/': Bad hostname"},
        {R"(http://h/api/v1\u0000/x)",
         "invalid morvantile_url 'http://h/api/v1\0/x': contains a NUL character"sv},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json_url);
        auto r = parse_config(R"({"listen_addr":"a","listen_port":1,"morvantile_url":")" + std::string(c.json_url) + "\"}",
                              "c.json");
        if (c.message.empty()) {
            EXPECT_TRUE(r.ok()) << r.error();
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.message);
        }
    }
    // The other rules are checked first, with their own messages.
    auto port = parse_config(R"({"listen_addr":"a","listen_port":0,"morvantile_url":"ftp://h"})", "c.json");
    ASSERT_FALSE(port.ok());
    EXPECT_EQ(port.error(), "listen_port must be non-zero (port 0 is not allowed)");
}

TEST(Config, ReadFailuresNameThePath) {
    auto missing = load_config("/nonexistent/brenvik.json");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "failed to read config file '/nonexistent/brenvik.json': No such file or directory");
    auto dir = load_config("/");
    ASSERT_FALSE(dir.ok());
    EXPECT_EQ(dir.error(), "failed to read config file '/': Is a directory");
}

TEST(Config, UrlHint) {
    const std::string hint =
        "morvantile_url should end with /api/v1 \u2014 requests will fail with 404 unless the upstream proxies it";
    struct Case {
        std::string_view url;
        bool hinted;
    };
    const Case cases[] = {
        {"http://h:3000/api/v1", false}, {"http://h:3000/api/v1///", false}, {"http://h:3000/API/V1", true},
        {"http://h:3000/api/v1?x=1", true}, {"http://h:3000/api/v2", true},  {"http://h:3000/api", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto h = morv_url_hint(c.url);
        EXPECT_EQ(h.has_value(), c.hinted);
        if (h) {
            EXPECT_EQ(*h, hint);
        }
    }
}

TEST(Config, UrlUserInformationIsRedactedForLogs) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"http://user:pass@h:3000/api/v1", "http://<redacted>@h:3000/api/v1"},
        {"https://us%40er:p@ss@h/api/v1?x=a@b", "https://<redacted>@h/api/v1?x=a@b"},
        {"http://token@h", "http://<redacted>@h"},
        {"user:pass@h:3000/api/v1", "<redacted>@h:3000/api/v1"},
        {"http://h:3000/api/v1", "http://h:3000/api/v1"},
        {"http://h/a@b#c@d", "http://h/a@b#c@d"},
        {"u", "u"},
    };
    for (const auto& [url, shown] : cases) EXPECT_EQ(redact_url_userinfo(url), shown) << url;

    auto c = parse_config(R"({"listen_addr":"a","listen_port":1,"morvantile_url":"http://brenvik:s3cret@h/api/v1"})",
                          "c.json");
    ASSERT_TRUE(c.ok());
    const std::string rendered = debug_render(*c);
    EXPECT_EQ(rendered.find("s3cret"), std::string::npos) << rendered;
    EXPECT_NE(rendered.find(R"(morvantile_url: "http://<redacted>@h/api/v1")"), std::string::npos) << rendered;
}

}  // namespace
}  // namespace brenvik
