#pragma once
// The bounds of one live-follow series request, as the server checks them and the graph
// engine plans its requests within them.

#include <cstddef>
#include <cstdint>

namespace brenvik {

inline constexpr std::size_t SERIES_MAX_CURSORS = 64;     // tags per request
inline constexpr std::size_t SERIES_MAX_FIELDS = 32;      // value fields per request
inline constexpr std::size_t SERIES_MAX_FIELD_BYTES = 32;  // the length of one field name
inline constexpr std::uint32_t SERIES_MAX_ROWS = 360;      // rows per tag and answer

}  // namespace brenvik
