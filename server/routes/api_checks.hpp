#pragma once
// The tag and type checks every record and status handler starts with.

#include "common/result.hpp"
#include "server/routes/api_error.hpp"
#include "common/stat_type.hpp"

#include <string>
#include <string_view>

namespace brenvik::routes {

// "invalid type '<type>': must be 'client' or 'server'"
std::string invalid_type_message(std::string_view type);

// The tag rule first, then the type; the error is the BadRequest to answer.
Result<StatType, ApiError> check_tag_and_type(std::string_view tag, std::string_view type);

}  // namespace brenvik::routes
