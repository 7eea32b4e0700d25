#pragma once

#include "server/http/handler.hpp"
#include "shell/http/response.hpp"

namespace brenvik::routes {

// GET /health: {"status":"ok","version":"0.31.1-0416837"}; tells only that the process serves.
boost::asio::awaitable<http::Response> health(const http::RequestContext&);

}  // namespace brenvik::routes
