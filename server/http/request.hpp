#pragma once
// What a handler receives: the request, the shared state and the request's log span.

#include "server/app_state.hpp"
#include "server/log.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <string_view>

namespace brenvik::http {

struct Response;

using Request = boost::beast::http::request<boost::beast::http::string_body>;

struct RequestContext {
    const Request& request;
    const AppState& state;
    const log::Span* span;  // the enabled request span, or null

    // The target's query string, without the "?"; empty when there is none.
    std::string_view query() const {
        std::string_view t = request.target();
        auto q = t.find('?');
        return q == std::string_view::npos ? std::string_view{} : t.substr(q + 1);
    }
};

using Handler = boost::asio::awaitable<Response> (*)(const RequestContext&);

}  // namespace brenvik::http
