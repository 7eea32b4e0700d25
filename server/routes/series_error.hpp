#pragma once
// How a failed upstream series call is answered to the browser.

#include "shell/http/response.hpp"
#include "server/upstream/morv_error.hpp"

namespace brenvik::routes {

// Upstream 400 → 400 "invalid series request"; 503 → 503 "data source overloaded" with
// Retry-After 5; anything else → 502 "data source unavailable".
http::Response series_upstream_error(const MorvError& error);

}  // namespace brenvik::routes
