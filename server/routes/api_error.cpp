/*
 * Maps a handler's failure to its HTTP answer.
 */
#include "server/routes/api_error.hpp"

namespace brenvik::routes {

http::Response ApiError::to_response() const {
    // The test must come first: message() reads the string alternative and throws when an upstream
    // error is held.
    if (is_bad_request()) return http::json_error(http::bhttp::status::bad_request, message());
    return data_source_unavailable();
}

http::Response data_source_unavailable() {
    return http::json_error(http::bhttp::status::bad_gateway, "data source unavailable");
}

}  // namespace brenvik::routes
