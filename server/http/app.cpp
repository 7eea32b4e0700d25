/*
 * Answers a request by looking up its path, checking the method and awaiting the handler, with
 * trace events around that work and security headers on the response.
 */
#include "server/http/app.hpp"

#include "server/http/security_headers.hpp"
#include "server/http/trace.hpp"

namespace brenvik::http {

bool App::may_wait(const Request& request) const {
    return router_.waits_on_upstream(target_path(request.target()));
}

Response App::refusal(bhttp::status status) const {
    Response response = empty_response(status);
    security_headers(response);
    return response;
}

boost::asio::awaitable<Response> App::handle(const Request& request) const {
    RequestTrace trace(request);
    Response response;
    Handler handler = router_.find(target_path(request.target()));
    // The path is tested before the method: POST to an unknown path gives 404, POST to /health
    // gives 405.
    if (!handler) {
        response = empty_response(bhttp::status::not_found);
    } else if (request.method() != bhttp::verb::get && request.method() != bhttp::verb::head) {
        response = empty_response(bhttp::status::method_not_allowed);
        response.headers.set(bhttp::field::allow, "GET,HEAD");
    } else {
        response = co_await handler(RequestContext{request, state_, trace.span()});
    }
    // Placed after the branches so that 404 and 405 answers carry the headers too.
    security_headers(response);
    trace.finished(static_cast<unsigned>(response.status));
    co_return response;
}

}  // namespace brenvik::http
