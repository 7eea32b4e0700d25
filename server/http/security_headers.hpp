#pragma once

#include "shell/http/response.hpp"

namespace brenvik::http {

// Sets the five security headers on a response, replacing any value the handler set.
void security_headers(Response& response);

}  // namespace brenvik::http
