/*
 * Groups the records whose error counters rose into episodes, in a single forward pass over the
 * buffer. An IncrementReader tells whether a row is an error row and by how much each counter
 * gained; find_episodes keeps at most one episode open, extends it row by row and closes it once
 * the quiet spell grows too long. Derived fields such as times, sequences and the worst counter
 * are filled in only at closing, from the first and last error rows. No state outlives a call.
 */
#include "engine/core/episodes.hpp"

#include "engine/core/increments.hpp"

namespace brenvik::engine {
namespace {

constexpr std::size_t SENT = 0;  // client raw counters: sent, received, lost, ...
constexpr std::size_t LOST = 2;

// The client's attribute table lists its RTT attributes ahead of the counters, so counter indexes
// are shifted by that many; the server's starts with the counters.
std::size_t first_counter_attribute(TagType kind) { return kind == TagType::Client ? RTT_ATTRIBUTES : 0; }

}  // namespace

std::size_t error_counter_count(TagType kind) { return counter_count(kind) - FIRST_ERROR_COUNTER; }

std::size_t error_attribute(TagType kind, std::size_t j) {
    return first_counter_attribute(kind) + FIRST_ERROR_COUNTER + j;
}

std::vector<Episode> find_episodes(const RateBuffer& buffer, const std::optional<RawRecord>& predecessor) {
    std::vector<Episode> out;
    const std::size_t n = buffer.size();
    if (n == 0) return out;
    const TagType kind = buffer.kind;
    const bool client = kind == TagType::Client;
    const IncrementReader reader(buffer, predecessor, false);
    const std::size_t errors = error_counter_count(kind);

    // The last row is the last error row, so quiet records trailing an episode add nothing to its
    // duration. Only a strictly larger total replaces the worst: totals of 3, 5 and 5 give index
    // 1.
    auto close = [&](Episode& e) {
        e.first_sequence = buffer.sequence[e.first_row];
        e.last_sequence = buffer.sequence[e.last_row];
        e.start_s = buffer.time_s[e.first_row];
        e.duration_s = buffer.time_s[e.last_row] - e.start_s;
        std::size_t worst = 0;
        for (std::size_t j = 1; j < errors; ++j) {
            if (e.totals[j] > e.totals[worst]) worst = j;
        }
        e.worst_attribute = error_attribute(kind, worst);
        out.push_back(e);
    };

    CounterGains inc{};
    Episode open;
    bool is_open = false;
    std::size_t quiet = 0;  // quiet records since the open episode's last error record
    for (std::size_t row = 0; row < n; ++row) {
        if (!reader.error_rose(row)) {
            // Errors at rows 4 and 7 have two quiet rows between them and merge; with the next
            // error at row 8, the third quiet row closes the episode first. Quiet rows are not
            // counted while no episode is open.
            if (is_open && ++quiet > EPISODE_MERGE_GAP) {
                close(open);
                is_open = false;
            }
            continue;
        }
        const bool measured = reader.read(row, inc);
        if (!is_open) {
            open = Episode{};
            open.first_row = row;
            open.outage = client;
            is_open = true;
        } else if (quiet > 0) {
            // Reached only when a further error row joins after a gap, so quiet rows at the end of
            // an episode leave its outage flag alone.
            open.outage = false;  // a merged quiet record lost nothing
        }
        quiet = 0;
        open.last_row = row;
        for (std::size_t j = 0; j < errors; ++j) open.totals[j] += inc[FIRST_ERROR_COUNTER + j];
        // Once false, the flag stays false for this episode: a record with 10 sent and 9 lost ends
        // the outage for good.
        if (client) open.outage = open.outage && measured && inc[SENT] > 0 && inc[LOST] == inc[SENT];
    }
    // An episode that runs up to the buffer's end, or within the merge gap of it, has not been
    // closed by the loop.
    if (is_open) close(open);
    return out;
}

}  // namespace brenvik::engine
