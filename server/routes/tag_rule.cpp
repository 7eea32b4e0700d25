/*
 * Checks a tag's length first and its characters second, so an overlong tag with a bad character
 * gets the length message.
 */
#include "server/routes/tag_rule.hpp"

namespace brenvik::routes {

namespace {
// Explicit ranges keep the test independent of the locale; the bytes of non-ASCII characters fail
// it.
constexpr bool allowed(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}
}  // namespace

std::optional<std::string> validate_tag(std::string_view tag) {
    if (tag.empty() || tag.size() > 64) {
        return "tag length must be 1-64 characters, got " + std::to_string(tag.size());
    }
    for (char c : tag) {
        if (!allowed(c)) return std::string("tag must contain only [a-zA-Z0-9_-]");
    }
    return std::nullopt;
}

}  // namespace brenvik::routes
