#pragma once
// What each counter of a buffer's record gained since the record before it: the one rule
// behind error episodes and range statistics.
//
// The record before the buffer's first row is `predecessor` (the panel's oldest boundary).
// - both raw counters known: the difference; a counter that went backwards (a probe
//   restart or counter reset) gained 0, as its rate shows 0;
// - otherwise (rows whose raw counters are unknown): the rate times the time since the
//   record before, rounded, and at least 1 when the rate is positive; a first row with no
//   usable predecessor time counts 1 for each counter whose rate is positive, and its
//   gains count as not measured.

#include "engine/core/records.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace brenvik::engine {

// Raw counters from this index on are error counters (client lost, reordered, duplicated;
// server invalid_key, decode_error, recv_error, send_error).
inline constexpr std::size_t FIRST_ERROR_COUNTER = 2;

using CounterGains = std::array<std::uint64_t, MAX_COUNTERS>;

class IncrementReader {
public:
    // `all_counters` false reads only what episodes need: client sent and the error counters.
    IncrementReader(const RateBuffer& buffer, const std::optional<RawRecord>& predecessor, bool all_counters);

    // Whether any error counter gained: the cheap test that most rows, quiet ones, stop at.
    bool error_rose(std::size_t row) const;

    // The gains of `row` into `gains` (the counters read; others keep their value). False
    // when they could not be measured, only seen to be positive.
    bool read(std::size_t row, CounterGains& gains) const;

private:
    const RateBuffer& b_;
    std::size_t count_;
    const std::uint8_t* known_ = nullptr;
    std::array<const std::uint64_t*, MAX_COUNTERS> counters_{};
    std::array<const double*, MAX_COUNTERS> rates_{};
    CounterGains pred_counters_{};
    std::array<std::size_t, MAX_COUNTERS> used_{};
    std::size_t used_count_ = 0;
    bool pred_known_ = false;
    std::optional<double> pred_time_s_;
};

}  // namespace brenvik::engine
