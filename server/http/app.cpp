#include "app.hpp"

#include "security_headers.hpp"
#include "trace.hpp"

namespace brenvik::http {

std::string_view target_path(std::string_view target) {
    auto q = target.find('?');
    return q == std::string_view::npos ? target : target.substr(0, q);
}

bool App::may_wait(const Request& request) const {
    return router_.waits_on_upstream(target_path(request.target()));
}

boost::asio::awaitable<Response> App::handle(const Request& request) const {
    RequestTrace trace(request);
    Response response;
    Handler handler = router_.find(target_path(request.target()));
    if (!handler) {
        response = empty_response(bhttp::status::not_found);
    } else if (request.method() != bhttp::verb::get && request.method() != bhttp::verb::head) {
        response = empty_response(bhttp::status::method_not_allowed);
        response.headers.set(bhttp::field::allow, "GET,HEAD");
    } else {
        response = co_await handler(RequestContext{request, state_, trace.span()});
    }
    security_headers(response);
    trace.finished(static_cast<unsigned>(response.status));
    co_return response;
}

}  // namespace brenvik::http
