#pragma once
// GET /: the dashboard with the upstream's server and client tags embedded.

#include "server/http/handler.hpp"
#include "shell/http/response.hpp"

namespace brenvik::routes {

// Always 200: a failed tag fetch only empties its list.
boost::asio::awaitable<http::Response> index_page(const http::RequestContext& ctx);

}  // namespace brenvik::routes
