#pragma once
// The record count the record API forwards upstream.

#include "shell/log.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace brenvik::routes {

// `requested` raised to 1, then bounded by `max` when one is configured (logging the
// clamp at DEBUG). `route` is the API route: "data", "oldest" or "sequence".
std::uint64_t effective_limit(std::string_view route, std::uint64_t requested, std::optional<std::uint64_t> max,
                              const log::Span* span = nullptr);

}  // namespace brenvik::routes
