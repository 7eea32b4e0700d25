/*
 * Maps a failed upstream call to a response by its kind and status code, passing on none of the
 * upstream's own text.
 */
#include "server/routes/series_error.hpp"

#include "server/routes/api_error.hpp"

namespace brenvik::routes {

http::Response series_upstream_error(const MorvError& error) {
    using http::bhttp::status;
    // The kind is tested first, so the status code is read only for errors of kind Status.
    if (error.kind() == MorvError::Kind::Status && error.status_code() == 400) {
        return http::json_error(status::bad_request, "invalid series request");
    }
    if (error.kind() == MorvError::Kind::Status && error.status_code() == 503) {
        http::Response r = http::json_error(status::service_unavailable, "data source overloaded");
        r.headers.set(http::bhttp::field::retry_after, "5");
        return r;
    }
    return data_source_unavailable();
}

}  // namespace brenvik::routes
