#pragma once
// The JSON API handlers: records (/api/data, /api/oldest, /api/sequence), the
// live-follow series batch (/api/series) and per-tag status counters (/api/status).

#include "server/http/handler.hpp"
#include "shell/http/response.hpp"

namespace brenvik::routes {

boost::asio::awaitable<http::Response> api_data(const http::RequestContext& ctx);
boost::asio::awaitable<http::Response> api_oldest(const http::RequestContext& ctx);
boost::asio::awaitable<http::Response> api_sequence(const http::RequestContext& ctx);
boost::asio::awaitable<http::Response> api_series(const http::RequestContext& ctx);
boost::asio::awaitable<http::Response> api_status(const http::RequestContext& ctx);

inline constexpr std::string_view API_LOG_TARGET = "brenvik::routes::api";

}  // namespace brenvik::routes
