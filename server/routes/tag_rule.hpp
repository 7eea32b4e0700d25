#pragma once
// The tag rule shared by the pages and every API handler.

#include <optional>
#include <string>
#include <string_view>

namespace brenvik::routes {

// nullopt when the tag is valid (1 to 64 bytes of [a-zA-Z0-9_-]); otherwise the message.
std::optional<std::string> validate_tag(std::string_view tag);

}  // namespace brenvik::routes
