/*
 * Checks the length first and the characters second, returning the message of the first rule
 * broken.
 */
#include "tag_rule.hpp"

#include <algorithm>

namespace brenvik::routes {

std::optional<std::string> validate_tag(std::string_view tag) {
    if (tag.empty() || tag.size() > 64) {
        return "tag length must be 1-64 characters, got " + std::to_string(tag.size());
    }
    // Explicit ranges do not depend on the locale, and bytes outside ASCII match none of them.
    auto allowed = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    };
    if (!std::all_of(tag.begin(), tag.end(), allowed)) return "tag must contain only [a-zA-Z0-9_-]";
    return std::nullopt;
}

}  // namespace brenvik::routes
