#pragma once
// What a handler receives: the request, the shared state and the request's log span.

#include "server/app_state.hpp"
#include "shell/http/request.hpp"
#include "shell/http/response.hpp"
#include "shell/log.hpp"

#include <boost/asio/awaitable.hpp>

namespace brenvik::http {

struct RequestContext {
    const Request& request;
    const AppState& state;
    const log::Span* span;  // the enabled request span, or null

    std::string_view query() const { return target_query(request.target()); }
};

using Handler = boost::asio::awaitable<Response> (*)(const RequestContext&);

}  // namespace brenvik::http
