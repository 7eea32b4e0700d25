/*
 * Turns the tag and type text of a request into a StatType or into the error to answer, leaving
 * the handler one result to test.
 */
#include "server/routes/api_checks.hpp"

#include "server/routes/tag_rule.hpp"

namespace brenvik::routes {

std::string invalid_type_message(std::string_view type) {
    return "invalid type '" + std::string(type) + "': must be 'client' or 'server'";
}

Result<StatType, ApiError> check_tag_and_type(std::string_view tag, std::string_view type) {
    // When both are wrong, only the tag is reported.
    if (auto message = validate_tag(tag)) return Err{ApiError::bad_request(std::move(*message))};
    auto t = parse_stat_type(type);
    if (!t) return Err{ApiError::bad_request(invalid_type_message(type))};
    return *t;
}

}  // namespace brenvik::routes
