#pragma once
// Figures over a span of time of a panel's buffer, for the range statistics card.
//
// The records in range are the buffer's rows whose time lies in [from, to]. Each counter
// figure is the sum of those records' gains (increments.hpp), so it covers the time from
// the record before the first in range to the last in range: `gain_span_s`. Round-trip
// figures read the records' own values: the median (the mean of the two middle values for
// an even count) and the 99th percentile (nearest rank: the ⌈0.99·n⌉-th smallest) of
// rtt_avg, the lowest rtt_min and the highest rtt_max.

#include "engine/core/increments.hpp"
#include "engine/core/records.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace brenvik::engine {

struct RangeStats {
    TagType kind = TagType::Client;
    std::size_t records = 0;
    std::uint64_t first_sequence = 0;
    std::uint64_t last_sequence = 0;
    double start_s = 0.0;  // the first and last record in range
    double end_s = 0.0;
    double gain_span_s = 0.0;  // what the gains cover; start to end when no earlier time is known
    CounterGains gains{};      // summed, in raw-counter order
    // Client only, in nanoseconds.
    double rtt_median_ns = 0.0;
    double rtt_p99_ns = 0.0;
    double rtt_min_ns = 0.0;
    double rtt_max_ns = 0.0;
};

// None when no record lies in range. `from` and `to` may come in either order.
std::optional<RangeStats> range_stats(const RateBuffer& buffer, const std::optional<RawRecord>& predecessor,
                                      double from_s, double to_s);

// The card's content: {"start","end","span","records","first_sequence","last_sequence",
// "rows":[[label,text],…],"figures":{…}}
// with the texts as the graph writes them and the unrounded figures beside them.
std::string range_stats_json(const RangeStats& stats);

}  // namespace brenvik::engine
