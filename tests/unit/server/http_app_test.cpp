/*
 * Drives the HTTP application in memory, without a socket, and checks the whole response: status,
 * body and headers. Requests go through call, which runs the handler coroutine to its end, and
 * expect_security_headers then checks the fixed header set on successes and errors alike. The last
 * test is separate and covers how listen addresses are parsed and printed back.
 */
#include "server/create_app.hpp"
#include "shell/http/socket_address.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace brenvik::http {
namespace {

namespace asio = boost::asio;

// The loop runs on this same thread, so io.run() has to come before fut.get(); the other way
// round, get() would wait for a coroutine that nothing drives. An exception from the handler is
// rethrown by get().
Response call(const App& app, bhttp::verb method, std::string_view target) {
    asio::io_context io;
    Request req{method, target, 11};
    auto fut = asio::co_spawn(io, app.handle(req), asio::use_future);
    io.run();
    return fut.get();
}

// Sets laxer values for two of the policy headers, with an unusual status that shows the rest of
// the response survives when they are replaced.
boost::asio::awaitable<Response> sets_own_headers(const RequestContext&) {
    Response r = text_response(bhttp::status::bad_gateway, "text/plain", "x");
    r.headers.set("X-Frame-Options", "SAMEORIGIN");
    r.headers.set("Content-Security-Policy", "default-src *");
    co_return r;
}

void expect_security_headers(const Response& r) {
    EXPECT_EQ(r.headers["Content-Security-Policy"],
              "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'; img-src 'self' data:; "
              "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
    EXPECT_EQ(r.headers["X-Content-Type-Options"], "nosniff");
    EXPECT_EQ(r.headers["X-Frame-Options"], "DENY");
    EXPECT_EQ(r.headers["Referrer-Policy"], "no-referrer");
    EXPECT_EQ(r.headers["Permissions-Policy"], "camera=(), microphone=(), geolocation=()");
    // Counting from X-Frame-Options to the end gives itself, Referrer-Policy and
    // Permissions-Policy. A second copy of one of these, or an Allow or Content-Type placed after
    // them, would make it more than 3.
    EXPECT_EQ(std::distance(r.headers.find("X-Frame-Options"), r.headers.end()), 3);  // one each, in order
}

TEST(HttpApp, RoutesExactlyAndAnswersTheFrameworkCases) {
    App app = create_app(AppState{});
    struct Case {
        bhttp::verb method;
        std::string_view target;
        bhttp::status status;
    };
    // The query is ignored when matching, but case and a trailing slash count. The path is judged
    // before the method: POST on a known path gives 405, on an unknown one 404.
    const Case cases[] = {
        {bhttp::verb::get, "/health", bhttp::status::ok},
        {bhttp::verb::get, "/health?probe=1", bhttp::status::ok},
        {bhttp::verb::head, "/health", bhttp::status::ok},
        {bhttp::verb::get, "/Health", bhttp::status::not_found},
        {bhttp::verb::get, "/health/", bhttp::status::not_found},
        {bhttp::verb::post, "/health", bhttp::status::method_not_allowed},
        {bhttp::verb::delete_, "/health", bhttp::status::method_not_allowed},
        {bhttp::verb::post, "/nowhere", bhttp::status::not_found},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + std::string(bhttp::to_string(c.method)));
        Response r = call(app, c.method, c.target);
        EXPECT_EQ(r.status, c.status);
        expect_security_headers(r);
        if (c.status == bhttp::status::ok) {
            // Compared as one string, so a new version or a different key order fails here. HEAD
            // is expected to carry the same body at this level.
            EXPECT_EQ(r.body(), R"({"status":"ok","version":"0.31.1-0416837"})");
            EXPECT_EQ(r.headers["Content-Type"], "application/json");
        } else {
            EXPECT_EQ(r.body(), "");
            EXPECT_EQ(r.headers.count("Content-Type"), 0u);
        }
        EXPECT_EQ(r.headers["Allow"], c.status == bhttp::status::method_not_allowed ? "GET,HEAD" : "");
    }
}

TEST(HttpApp, SecurityHeadersReplaceTheHandlersOwn) {
    Router router;
    router.add("/own", &sets_own_headers);
    App app(AppState{}, std::move(router));
    Response r = call(app, bhttp::verb::get, "/own");
    EXPECT_EQ(r.status, bhttp::status::bad_gateway);
    expect_security_headers(r);
}

TEST(SocketAddress, AcceptsOnlyNumericAddresses) {
    struct Case {
        std::string_view text;
        std::string_view shown;  // empty: rejected
    };
    // IPv6 needs its brackets, since the colon before the port would be ambiguous without them. A
    // port must be plain digits that fit 16 bits, so 65536 and +80 are refused.
    const Case cases[] = {
        {"127.0.0.1:8080", "127.0.0.1:8080"},
        {"0.0.0.0:1", "0.0.0.0:1"},
        {"[::1]:8080", "[::1]:8080"},
        {"[::]:80", "[::]:80"},
        {"::1:8080", ""},
        {"localhost:8080", ""},
        {"127.0.0.1", ""},
        {"127.0.0.1:", ""},
        {"127.0.0.1:65536", ""},
        {"127.0.0.1:+80", ""},
        {"1.2.3:80", ""},
        {"[::1]8080", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto ep = parse_socket_address(c.text);
        if (c.shown.empty()) {
            EXPECT_FALSE(ep.has_value());
        } else {
            ASSERT_TRUE(ep.has_value());
            EXPECT_EQ(format_socket_address(*ep), c.shown);
        }
    }
}

}  // namespace
}  // namespace brenvik::http
