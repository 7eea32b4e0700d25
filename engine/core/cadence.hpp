#pragma once
// How often the records of a buffer arrive, as the live poll and the status line use it.

#include "engine/core/records.hpp"

#include <cstdint>

namespace brenvik::engine {

// Median spacing of the last 20 points in milliseconds, clamped to 1000 … 60000; 0 when
// fewer than three usable differences exist.
std::uint32_t suggested_refresh_ms(const RateBuffer& buffer);

}  // namespace brenvik::engine
