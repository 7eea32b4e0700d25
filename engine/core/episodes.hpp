#pragma once
// Error episodes in a panel's buffer: maximal runs of records whose error counters rose,
// short quiet spells merged in, each with its span, its per-counter totals, its worst
// counter and whether it was a loss-only outage.
//
// A record's increment of a counter is its gain as increments.hpp reads it; a record whose
// gains are not measured is never an outage record. So a record is an error record exactly
// when one of its error-counter rates is positive.
//
// Error counters: client lost, reordered, duplicated; server recv_error, send_error,
// decode_error, invalid_key (each kind's raw counters from the third on).

#include "engine/core/attributes.hpp"
#include "engine/core/increments.hpp"
#include "engine/core/records.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace brenvik::engine {

// Runs with at most this many quiet records between them are one episode, quiet records included.
inline constexpr std::size_t EPISODE_MERGE_GAP = 2;
inline constexpr std::size_t MAX_ERROR_COUNTERS = 4;
static_assert(MAX_ERROR_COUNTERS == MAX_COUNTERS - FIRST_ERROR_COUNTER);

std::size_t error_counter_count(TagType kind);
// Index in attributes_of(kind) of error counter `j` (0 ≤ j < error_counter_count(kind)).
std::size_t error_attribute(TagType kind, std::size_t j);

struct Episode {
    std::size_t first_row = 0;  // buffer rows, both inclusive; both are error records
    std::size_t last_row = 0;
    std::uint64_t first_sequence = 0;
    std::uint64_t last_sequence = 0;
    double start_s = 0.0;     // time of the first record
    double duration_s = 0.0;  // to the last record's time: 0 for a single record
    // Increments summed over the episode, error counter j at index j.
    std::array<std::uint64_t, MAX_ERROR_COUNTERS> totals{};
    // Attribute index of the largest total; a tie goes to the counter listed first in the
    // attribute table (lost before reordered before duplicated; recv_error, send_error,
    // decode_error, invalid_key).
    std::size_t worst_attribute = 0;
    // Client only: every record of the episode, merged quiet ones included, sent at least
    // one packet and lost all it sent (sent increment > 0 and lost increment == sent
    // increment). A restart inside the episode gives a record with sent increment 0, so
    // such an episode is no outage.
    bool outage = false;
};

// Episodes of `buffer` in buffer order, in one pass. `predecessor` is the record just before
// the buffer's first row (the panel's oldest boundary); one of the other kind is ignored.
std::vector<Episode> find_episodes(const RateBuffer& buffer, const std::optional<RawRecord>& predecessor);

}  // namespace brenvik::engine
