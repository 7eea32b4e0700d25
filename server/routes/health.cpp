/*
 * Answers with a body built on the first request and kept for later ones.
 */
#include "server/routes/health.hpp"

#include "server/identity.hpp"

namespace brenvik::routes {

boost::asio::awaitable<http::Response> health(const http::RequestContext&) {
    // The version goes in without JSON escaping, so it must contain no quote or backslash.
    static const std::string body = "{\"status\":\"ok\",\"version\":\"" + identity::version_text() + "\"}";
    co_return http::static_response("application/json", body);
}

}  // namespace brenvik::routes
