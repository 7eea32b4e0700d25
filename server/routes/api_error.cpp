#include "api_error.hpp"

#include "common/json_writer.hpp"

namespace brenvik::routes {

http::Response error_body(http::bhttp::status status, std::string_view message) {
    std::string body = "{\"error\":";
    json::append_escaped(body, message);
    body += '}';
    return http::json_response(status, std::move(body));
}

http::Response ApiError::to_response() const {
    if (is_bad_request()) return error_body(http::bhttp::status::bad_request, message());
    return error_body(http::bhttp::status::bad_gateway, "data source unavailable");
}

}  // namespace brenvik::routes
