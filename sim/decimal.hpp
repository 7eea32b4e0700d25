#pragma once
// Unsigned numbers written strictly in decimal: digits only (no sign, space or prefix),
// within 64 bits. The simulator reads its flags, query parameters and cursors this way.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace brenvik::sim {

inline std::optional<std::uint64_t> parse_decimal(std::string_view s) {
    std::uint64_t v = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace brenvik::sim
