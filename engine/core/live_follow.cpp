#include "engine/core/live_follow.hpp"

#include "engine/core/buffer_plan.hpp"
#include "engine/core/records.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <limits>
#include <tuple>

namespace brenvik::engine {
namespace {

// Nanoseconds truncated toward zero into u64 (0 for absent or negative values), as the
// double the buffer keeps.
double latency_ns(double v) {
    constexpr double MAX = 18446744073709551615.0;
    if (!(v > 0.0)) return 0.0;
    return v < MAX ? std::trunc(v) : MAX;
}

// An increment that can be added to a raw counter: a whole number, not negative.
bool whole_increment(double v) { return v >= 0.0 && v < 9.0e15 && std::trunc(v) == v; }

// The rows of a live answer that become points: a parsable time after a parsable
// predecessor time, and without a break a sequence beyond what the panel holds, rising.
struct TakenRows {
    std::vector<std::uint32_t> row;  // answer row of each point
    std::vector<double> time_s;
    std::vector<double> step_s;  // time since the answer row before it

    std::size_t size() const { return row.size(); }
    bool empty() const { return row.empty(); }
    // Whether the points are one run of answer rows, as they nearly always are.
    bool contiguous() const { return !row.empty() && row.back() - row.front() + 1 == row.size(); }
};

TakenRows take_rows(const Panel& p, const SeriesEntry& answer, bool continues) {
    const std::size_t rows = answer.rows();
    const RateBuffer& held = p.buffer;

    // Without a break, rows the panel has seen are dropped; points rise in any case.
    bool floored = false;
    std::uint64_t floor_seq = 0;
    if (!(answer.gap || answer.reset)) {
        const auto pos = position_of(p);
        floored = true;
        floor_seq = std::max(pos ? pos->sequence : 0, p.seq_max.value_or(0));
        if (continues) floor_seq = std::max(floor_seq, held.sequence.back());
    }

    // Every row's time in one pass over the texts, then the rows that become points
    // gathered to the front of the same arrays.
    TakenRows taken;
    taken.row.resize(rows);
    taken.time_s.resize(rows);
    taken.step_s.resize(rows);
    double* time = taken.time_s.data();
    double* step = taken.step_s.data();
    std::uint32_t* taken_row = taken.row.data();
    const std::uint64_t* sequence = answer.sequence.data();
    TimestampReader().read_column(answer.timestamp, 0, rows, time);
    double previous = continues ? held.time_s.back() : std::numeric_limits<double>::quiet_NaN();
    std::size_t n = 0;
    for (std::size_t row = 0; row < rows; ++row) {
        const double t = time[row];  // NaN, unparsable, fails every comparison
        const double before = previous;
        previous = t;
        if (!(t - before > 0.0)) continue;
        const std::uint64_t seq = sequence[row];
        if (floored && seq <= floor_seq) continue;
        floored = true;
        floor_seq = seq;
        taken_row[n] = static_cast<std::uint32_t>(row);
        time[n] = t;
        step[n] = t - before;
        ++n;
    }
    taken.row.resize(n);
    taken.time_s.resize(n);
    taken.step_s.resize(n);
    return taken;
}

// The raw counters of the taken rows, for the records a later trim hands to a page as its
// predecessor. Rows carry increments, so they are summed from the last record the buffer
// holds when the answer starts right after it; a row the buffer already holds re-anchors
// the sums. Read before any trim, so that every held row can anchor.
struct TakenCounters {
    // The usual answer, all past the buffer, anchors on nothing it holds: its counters are
    // summed from `start` straight into the buffer's columns as its points are appended.
    bool summed_on_append = false;
    std::array<std::uint64_t, MAX_COUNTERS> start{};
    bool start_known = false;
    // Otherwise one value per taken row.
    std::array<std::vector<std::uint64_t>, MAX_COUNTERS> value;
    std::vector<std::uint8_t> known;
};

std::array<const json::NumberColumn*, MAX_COUNTERS> increment_columns(TagType kind, const SeriesEntry& answer) {
    const auto members = value_columns(kind);
    const std::size_t first = kind == TagType::Server ? 0 : RTT_ATTRIBUTES;
    std::array<const json::NumberColumn*, MAX_COUNTERS> increments{};
    for (std::size_t k = 0; k < counter_count(kind); ++k) increments[k] = &(answer.*members[first + k]);
    return increments;
}

TakenCounters take_counters(const Panel& p, const SeriesEntry& answer, const TakenRows& taken, bool continues,
                            std::uint64_t asked_after) {
    const TagType kind = p.tag_type;
    const RateBuffer& held = p.buffer;
    const std::size_t n = taken.size();
    const std::size_t counters = counter_count(kind);
    const auto increments = increment_columns(kind, answer);
    std::array<std::uint64_t, MAX_COUNTERS> now{};
    bool known = false;
    if (continues && asked_after == held.sequence.back() && held.counters_known.size() == held.size() &&
        held.counters_known.back() != 0) {
        for (std::size_t k = 0; k < counters; ++k) now[k] = held.counters[k].back();
        known = true;
    }
    TakenCounters out;
    const std::uint64_t held_last = continues ? held.sequence.back() : 0;
    const bool anchors = continues && std::any_of(answer.sequence.begin(), answer.sequence.end(),
                                                  [held_last](std::uint64_t seq) { return seq <= held_last; });
    if (!anchors) {
        out.summed_on_append = true;
        out.start = now;
        out.start_known = known;
        return out;
    }
    for (std::size_t k = 0; k < counters; ++k) out.value[k].resize(n);
    out.known.assign(n, 0);
    std::size_t next_point = 0;
    for (std::size_t row = 0; row < answer.rows() && next_point < n; ++row) {
        const std::uint64_t seq = answer.sequence[row];
        const std::size_t at = continues && seq <= held_last ? held.lower_bound(seq) : held.size();
        if (at < held.size() && held.sequence[at] == seq && at < held.counters_known.size() && held.counters_known[at]) {
            for (std::size_t k = 0; k < counters; ++k) now[k] = held.counters[k][at];
            known = true;
        } else {
            for (std::size_t k = 0; k < counters && known; ++k) {
                const double inc = column_value(*increments[k], row);
                known = whole_increment(inc);
                now[k] += known ? static_cast<std::uint64_t>(inc) : 0;
            }
        }
        if (taken.row[next_point] != row) continue;
        for (std::size_t k = 0; k < counters; ++k) out.value[k][next_point] = known ? now[k] : 0;
        out.known[next_point] = known ? 1 : 0;
        ++next_point;
    }
    return out;
}

// The counters of an answer that anchors on nothing held, written into its points from
// `at` on: each counter is its start plus the increments so far, up to the first row with
// an increment that is not whole; nothing after it is known. Summed a column at a time.
void sum_counters(RateBuffer& to, std::size_t at, const SeriesEntry& answer, const TakenRows& taken,
                  const TakenCounters& counters) {
    const std::size_t n = taken.size();
    const std::size_t count = counter_count(to.kind);
    std::uint8_t* known = to.counters_known.data() + at;
    if (!counters.start_known) {
        for (std::size_t k = 0; k < count; ++k) std::fill_n(to.counters[k].data() + at, n, std::uint64_t{0});
        std::fill_n(known, n, std::uint8_t{0});
        return;
    }
    // One pass per column sums it and stops at its first increment that is not whole; a
    // point at or past the first such row of any column is unknown.
    const auto increments = increment_columns(to.kind, answer);
    const bool run = taken.contiguous();
    const std::size_t first_row = taken.row.front();
    std::size_t bad = answer.rows();
    std::size_t written = 0;  // points summed in every column so far
    for (std::size_t k = 0; k < count; ++k) {
        const json::NumberColumn& column = *increments[k];
        const bool whole_column = column.values.size() >= bad;
        const double* inc = column.values.data();
        std::uint64_t sum = counters.start[k];
        std::uint64_t* out = to.counters[k].data() + at;
        std::size_t i = 0;
        if (run && whole_column) {
            // The usual answer: rows before the first point only add up, the rest are points.
            const std::size_t end = std::min(bad, first_row + n);
            std::size_t row = 0;
            for (; row < end; ++row) {
                const double v = inc[row];
                if (!whole_increment(v)) break;
                sum += static_cast<std::uint64_t>(v);
                if (row >= first_row) out[row - first_row] = sum;
            }
            if (row < end) bad = row;
            i = row > first_row ? row - first_row : 0;
        } else {
            for (std::size_t row = 0; row < bad; ++row) {
                const double v = column_value(column, row);
                if (!whole_increment(v)) {
                    bad = row;
                    break;
                }
                sum += static_cast<std::uint64_t>(v);
                if (run ? row >= first_row && i < n : i < n && taken.row[i] == row) out[i++] = sum;
            }
        }
        written = k == 0 ? i : std::min(written, i);
    }
    for (std::size_t k = 0; k < count; ++k) {
        std::fill(to.counters[k].data() + at + written, to.counters[k].data() + at + n, std::uint64_t{0});
    }
    std::fill_n(known, written, std::uint8_t{1});
    std::fill(known + written, known + n, std::uint8_t{0});
}

// Writes the taken rows as points after the buffer's last, straight into its columns:
// an answer of dozens of tags is converted without a second copy of its points.
void append_points(RateBuffer& to, const SeriesEntry& answer, const TakenRows& taken, const TakenCounters& counters) {
    const TagType kind = to.kind;
    const std::size_t rows = answer.rows();
    const std::size_t n = taken.size();
    const bool run = taken.contiguous();  // the usual case: rows are read in place, not gathered
    const std::size_t first_row = taken.row.front();
    const std::size_t at = to.grow(n);
    std::copy(taken.time_s.begin(), taken.time_s.end(), to.time_s.begin() + static_cast<std::ptrdiff_t>(at));
    if (run) {
        std::copy_n(answer.sequence.begin() + static_cast<std::ptrdiff_t>(first_row), n, to.sequence.begin() + at);
        to.timestamp.append(answer.timestamp, first_row, n);
    } else {
        for (std::size_t i = 0; i < n; ++i) to.sequence[at + i] = answer.sequence[taken.row[i]];
        for (const std::uint32_t row : taken.row) to.timestamp.push_back(answer.timestamp[row]);
    }

    const auto members = value_columns(kind);
    const std::size_t first = kind == TagType::Server ? 0 : RTT_ATTRIBUTES;  // client latencies come first
    for (std::size_t a = 0; a < members.size(); ++a) {
        const json::NumberColumn& column = answer.*members[a];
        double* out = to.values[a].data() + at;
        // Absent values read as NaN, which both conversions turn into 0.
        const auto take = [&](auto convert) {
            // A column at least `rows` long, the usual case, needs no bound check per row.
            if (column.values.size() >= rows) {
                const double* values = column.values.data();
                if (run) {
                    for (std::size_t i = 0; i < n; ++i) out[i] = convert(values[first_row + i], i);
                } else {
                    for (std::size_t i = 0; i < n; ++i) out[i] = convert(values[taken.row[i]], i);
                }
            } else {
                for (std::size_t i = 0; i < n; ++i) out[i] = convert(column_value(column, taken.row[i]), i);
            }
        };
        if (a < first) {
            take([](double v, std::size_t) { return latency_ns(v); });
        } else {
            // An increment that is absent, or negative as no counter runs, is no traffic.
            const double* step = taken.step_s.data();
            take([step](double v, std::size_t i) { return v > 0.0 ? v / step[i] : 0.0; });
        }
    }
    if (counters.summed_on_append) {
        sum_counters(to, at, answer, taken, counters);
        return;
    }
    for (std::size_t k = 0; k < counter_count(kind); ++k) {
        std::copy(counters.value[k].begin(), counters.value[k].end(),
                  to.counters[k].begin() + static_cast<std::ptrdiff_t>(at));
    }
    std::copy(counters.known.begin(), counters.known.end(), to.counters_known.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace

std::optional<Position> position_of(const Panel& p) {
    if (p.live_cursor) {
        CursorParts parts = parse_cursor(*p.live_cursor);
        if (!parts.sequence) return std::nullopt;
        return Position{std::move(parts.run), *parts.sequence};
    }
    if (p.seq_max) return Position{std::nullopt, *p.seq_max};
    return std::nullopt;
}

ApplyResult apply_series_live(Panel& p, const PollEntry& request, const SeriesEntry& answer, FrontRoom front) {
    const std::uint64_t asked_after = parse_cursor(request.cursor).sequence.value_or(0);
    const std::optional<Position> pos = position_of(p);
    const bool discontinuity = answer.gap || answer.reset;
    if (!discontinuity && (!pos || asked_after > pos->sequence)) return ApplyResult::Rejected;

    // A view pinned by a pan stays pinned only while it does not reach the newest record:
    // a user who pans back to the live edge is following again.
    const bool following = poll_mode(p) == PollMode::Live;
    const TagType kind = p.tag_type;
    const bool continues = !discontinuity && p.buffer.kind == kind && !p.buffer.empty();

    const TakenRows taken = take_rows(p, answer, continues);
    const TakenCounters counters = take_counters(p, answer, taken, continues, asked_after);
    if (!discontinuity) {
        if (!taken.empty()) {
            p.seq_max = answer.sequence[taken.row.back()];
            if (continues) {
                if (following && front == FrontRoom::TrimFirst) {
                    const std::size_t excess = live_front_excess(p.buffer.size() + taken.size(), p.viewport_size);
                    if (excess > 0) trim_front(p, std::min(excess, p.buffer.size() - 1));
                }
            } else {
                p.buffer.clear(kind);
                p.hover_index.reset();
            }
            append_points(p.buffer, answer, taken, counters);
            p.buffer.record_into(p.buffer.size() - 1, p.newest_boundary);
        }
        p.global_seq_max = answer.max_sequence;
        if (following) {
            p.viewport_seq_start.reset();
            p.at_live = true;
        } else {
            p.at_live = p.seq_max && *p.seq_max == answer.max_sequence;
        }
    } else {
        // A break with no usable row would leave an empty panel that no poll revisits.
        if (taken.empty()) return ApplyResult::Rejected;
        p.buffer.clear(kind);
        append_points(p.buffer, answer, taken, counters);
        p.hover_index.reset();
        p.seq_min = answer.sequence.empty() ? std::nullopt : std::optional<std::uint64_t>(answer.sequence.front());
        p.seq_max = answer.sequence.empty() ? std::nullopt : std::optional<std::uint64_t>(answer.sequence.back());
        p.global_seq_min = answer.min_sequence;
        p.global_seq_max = answer.max_sequence;
        p.at_live = true;
        p.viewport_seq_start.reset();
        // The old edge records belong to the run before the break; the new rows carry
        // increments only, so no record with real counters borders the new buffer.
        p.oldest_boundary.reset();
        p.newest_boundary.reset();
    }

    const CursorParts next = parse_cursor(answer.next);
    if (next.sequence) {
        bool keep = false;
        if (p.live_cursor) {
            const CursorParts own = parse_cursor(*p.live_cursor);
            keep = own.run == next.run && own.sequence && *own.sequence > *next.sequence;
        }
        if (!keep) p.live_cursor = answer.next;
    }
    return ApplyResult::Applied;
}

ApplyResult apply_series_aging(Panel& p, const SeriesEntry& answer) {
    if (answer.reset) return ApplyResult::Rejected;
    p.global_seq_min = answer.min_sequence;
    if (p.seq_min && *p.seq_min < answer.min_sequence) {
        const std::size_t c = p.buffer.lower_bound(answer.min_sequence);
        if (c > 0 && c < p.buffer.size()) trim_front(p, c);
    }
    p.at_oldest = p.seq_min && *p.seq_min <= *p.global_seq_min;
    return ApplyResult::Applied;
}

}  // namespace brenvik::engine
