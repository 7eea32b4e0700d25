#include "live_follow.hpp"

#include "buffer_plan.hpp"
#include "records.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <tuple>

namespace brenvik::engine {
namespace {

constexpr std::string_view CLIENT_FIELDS =
    "sent,received,lost,reordered,duplicated,rtt_avg_ns,rtt_min_ns,rtt_max_ns,rtt_p50_ns,rtt_p90_ns,rtt_p95_ns,"
    "rtt_p99_ns";
constexpr std::string_view SERVER_FIELDS =
    "packets_received,packets_sent,invalid_key,decode_error,recv_error,send_error";

// The first counter among a kind's value columns (client latencies come first).
std::size_t first_counter(TagType type) { return type == TagType::Server ? 0 : RTT_ATTRIBUTES; }

std::optional<std::uint64_t> parse_sequence(std::string_view f) {
    if (!f.empty() && f.front() == '+') f.remove_prefix(1);
    if (f.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : f) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

struct Position {
    std::optional<std::string> run;
    std::uint64_t sequence = 0;
};

// From the panel's live cursor when it has one, else its newest sequence.
std::optional<Position> position_of(const Panel& p) {
    if (p.live_cursor) {
        CursorParts parts = parse_cursor(*p.live_cursor);
        if (!parts.sequence) return std::nullopt;
        return Position{std::move(parts.run), *parts.sequence};
    }
    if (p.seq_max) return Position{std::nullopt, *p.seq_max};
    return std::nullopt;
}

// By sequence; on a tie a position with a run first, runs in byte order.
bool position_before(const Position& a, const Position& b) {
    if (a.sequence != b.sequence) return a.sequence < b.sequence;
    if (a.run.has_value() != b.run.has_value()) return a.run.has_value();
    return a.run && *a.run < *b.run;
}

std::string cursor_text(std::string_view tag, const std::optional<std::string>& run, std::uint64_t sequence) {
    std::string s(tag);
    s += ':';
    if (run) {
        s += *run;
        s += ':';
    }
    s += std::to_string(sequence);
    return s;
}

struct Group {
    std::vector<std::pair<std::string, Position>> live;
    std::vector<std::pair<std::string, std::optional<std::uint64_t>>> aging;  // newest known sequence
};

// Running raw counters of the rows, for the records a later trim may hand to a page as
// its predecessor. Rows carry increments; a run of them is only anchored to real counters
// where a row is a record the buffer already holds with its counters.
class CounterChain {
public:
    CounterChain(const RateBuffer& buffer, std::size_t counters, std::size_t first_value_column)
        : buffer_(buffer), counters_(counters), first_(first_value_column) {}

    // Advances past row `seq` with the row's values; true when its counters are known.
    bool advance(std::uint64_t seq, std::span<const json::NumberColumn* const> columns, std::size_t row) {
        const std::size_t at = buffer_.lower_bound(seq);
        if (at < buffer_.size() && buffer_.sequence[at] == seq && at < buffer_.counters_known.size() &&
            buffer_.counters_known[at] != 0) {
            for (std::size_t k = 0; k < counters_; ++k) now_[k] = buffer_.counters[k][at];
            known_ = true;
            return true;
        }
        for (std::size_t k = 0; k < counters_ && known_; ++k) {
            const double inc = column_value(*columns[first_ + k], row);
            if (!(inc >= 0.0) || inc != std::floor(inc) || inc >= 9.0e15) {
                known_ = false;
            } else {
                now_[k] += static_cast<std::uint64_t>(inc);
            }
        }
        return known_;
    }
    void start_after_buffer() {
        const std::size_t n = buffer_.size();
        known_ = n > 0 && n - 1 < buffer_.counters_known.size() && buffer_.counters_known[n - 1] != 0;
        for (std::size_t k = 0; k < counters_ && known_; ++k) now_[k] = buffer_.counters[k][n - 1];
    }
    std::uint64_t counter(std::size_t k) const { return now_[k]; }

private:
    const RateBuffer& buffer_;
    std::size_t counters_;
    std::size_t first_;
    std::array<std::uint64_t, MAX_COUNTERS> now_{};
    bool known_ = false;
};

// Truncated toward zero into u64, 0 for absent or negative values.
std::uint64_t latency_ns(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

}  // namespace

bool is_run(std::string_view text) {
    return text.size() == 16 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

CursorParts parse_cursor(std::string_view text) {
    CursorParts parts;
    const auto last = text.rfind(':');
    if (last == std::string_view::npos) return parts;
    parts.sequence = parse_sequence(text.substr(last + 1));
    const auto first = text.find(':');
    if (first != last) {
        const std::string_view middle = text.substr(first + 1, last - first - 1);
        if (middle.find(':') == std::string_view::npos && is_run(middle)) parts.run = std::string(middle);
    }
    return parts;
}

PollPlan plan_poll(std::span<const NamedPanel> panels, TagCursors& cursors) {
    std::map<TagCursorKey, int> shown;
    for (const NamedPanel& np : panels) shown[{np.panel->tag_type, np.panel->tag}];
    std::erase_if(cursors, [&](const auto& kv) { return !shown.contains(kv.first); });

    PollPlan plan;
    std::map<TagCursorKey, Group> groups;
    for (const NamedPanel& np : panels) {
        const Panel& p = *np.panel;
        if (p.fetching || p.buffer.empty()) continue;
        const PollMode mode = poll_mode(p);
        if (mode == PollMode::Passive) continue;
        std::optional<Position> pos = position_of(p);
        if (!pos) continue;
        const TagCursorKey key{p.tag_type, p.tag};
        if (mode == PollMode::Aging) {
            std::optional<std::uint64_t> newest = p.seq_max;
            if (p.global_seq_max) newest = newest ? std::max(*newest, *p.global_seq_max) : p.global_seq_max;
            groups[key].aging.emplace_back(std::string(np.id), newest);
            continue;
        }
        const auto cursor = cursors.find(key);
        if (cursor != cursors.end()) {
            const TagCursor& tc = cursor->second;
            const std::uint64_t behind = tc.sequence > pos->sequence ? tc.sequence - pos->sequence : 0;
            if (behind > RESYNC_DISTANCE || (pos->run && (!tc.run || *tc.run != *pos->run))) {
                plan.reloads.emplace_back(np.id);
                continue;
            }
        }
        groups[key].live.emplace_back(std::string(np.id), std::move(*pos));
    }

    std::array<std::vector<PollEntry>, 2> by_type;  // client, server
    for (auto& [key, group] : groups) {
        const auto cursor = cursors.find(key);
        const TagCursor* tc = cursor == cursors.end() ? nullptr : &cursor->second;
        PollEntry entry{key.second, {}, {}};
        if (!group.live.empty()) {
            const Position& smallest =
                std::min_element(group.live.begin(), group.live.end(), [](const auto& a, const auto& b) {
                    return position_before(a.second, b.second);
                })->second;
            const std::optional<std::string>& run = tc && tc->run ? tc->run : smallest.run;
            entry.cursor = cursor_text(key.second, run, smallest.sequence);
        } else if (tc) {
            entry.cursor = cursor_text(key.second, tc->run, tc->sequence);
        } else {
            std::optional<std::uint64_t> newest;
            for (const auto& [id, seq] : group.aging) {
                if (seq) newest = newest ? std::max(*newest, *seq) : seq;
            }
            if (!newest) continue;
            entry.cursor = cursor_text(key.second, std::nullopt, *newest);
        }
        for (auto& [id, pos] : group.live) entry.members.push_back({std::move(id), true});
        for (auto& [id, seq] : group.aging) entry.members.push_back({std::move(id), false});
        by_type[key.first == TagType::Server ? 1 : 0].push_back(std::move(entry));
    }

    for (std::size_t t = 0; t < by_type.size(); ++t) {
        auto& entries = by_type[t];
        // Map order is already by tag within a type; sorting again states the contract.
        std::sort(entries.begin(), entries.end(), [](const PollEntry& a, const PollEntry& b) { return a.tag < b.tag; });
        for (std::size_t i = 0; i < entries.size(); i += ENTRIES_PER_REQUEST) {
            PollRequest req{t == 1 ? TagType::Server : TagType::Client, {}};
            const std::size_t stop = std::min(entries.size(), i + ENTRIES_PER_REQUEST);
            req.entries.assign(std::make_move_iterator(entries.begin() + static_cast<std::ptrdiff_t>(i)),
                               std::make_move_iterator(entries.begin() + static_cast<std::ptrdiff_t>(stop)));
            plan.requests.push_back(std::move(req));
        }
    }
    return plan;
}

std::string series_poll_url(const PollRequest& r) {
    std::string url = "/api/series?type=" + std::string(tag_type_wire(r.type)) + "&fields=" +
                      std::string(r.type == TagType::Server ? SERVER_FIELDS : CLIENT_FIELDS) +
                      "&limit=" + std::to_string(SERIES_LIMIT);
    for (const PollEntry& e : r.entries) {
        url += "&after=";
        url += encode_tag(e.cursor);
    }
    return url;
}

std::vector<std::pair<const SeriesEntry*, const PollEntry*>> pair_series_entries(const SeriesEnvelope& answer,
                                                                                 const PollRequest& request) {
    std::vector<std::pair<const SeriesEntry*, const PollEntry*>> pairs;
    for (const SeriesEntry& s : answer.series) {
        const auto it = std::find_if(request.entries.begin(), request.entries.end(),
                                     [&](const PollEntry& e) { return e.tag == s.tag; });
        if (it != request.entries.end()) pairs.emplace_back(&s, &*it);
    }
    return pairs;
}

void update_tag_cursor(TagCursors& cursors, TagType type, const PollEntry& request, const SeriesEntry& answer) {
    const std::optional<std::uint64_t> next = parse_cursor(answer.next).sequence;
    std::uint64_t seq = next.value_or(answer.max_sequence);
    if (next && !request.has_live()) seq = std::max(seq, answer.max_sequence);
    const std::optional<std::string> run = is_run(answer.run) ? std::optional<std::string>(answer.run) : std::nullopt;
    const TagCursorKey key{type, request.tag};
    const auto it = cursors.find(key);
    if (it != cursors.end() && !answer.reset && it->second.run && run && *it->second.run == *run) {
        it->second.sequence = std::max(it->second.sequence, seq);  // never moves back within a run
    } else {
        cursors[key] = TagCursor{seq, run};
    }
}

ApplyResult apply_series_live(Panel& p, const PollEntry& request, const SeriesEntry& answer) {
    const std::uint64_t asked_after = parse_cursor(request.cursor).sequence.value_or(0);
    const std::optional<Position> pos = position_of(p);
    const bool discontinuity = answer.gap || answer.reset;
    if (!discontinuity && (!pos || asked_after > pos->sequence)) return ApplyResult::Rejected;

    // A view pinned by a pan stays pinned only while it does not reach the newest record:
    // a user who pans back to the live edge is following again.
    const bool following = poll_mode(p) == PollMode::Live;
    const TagType kind = p.tag_type;
    const bool continues = !discontinuity && p.buffer.kind == kind && !p.buffer.empty();

    const std::size_t rows = answer.rows();
    const auto members = value_columns(kind);
    const std::size_t width = members.size();
    std::array<const json::NumberColumn*, MAX_ATTRIBUTES> columns{};
    for (std::size_t a = 0; a < width; ++a) columns[a] = &(answer.*members[a]);
    const std::size_t counters = counter_count(kind);
    const std::size_t first = first_counter(kind);

    RateBuffer points;
    points.kind = kind;
    points.reserve(rows);
    CounterChain chain(p.buffer, counters, first);
    if (continues && pos && asked_after == pos->sequence) chain.start_after_buffer();
    std::optional<double> previous = continues ? std::optional<double>(p.buffer.time_s.back()) : std::nullopt;
    for (std::size_t row = 0; row < rows; ++row) {
        const std::optional<double> t = parse_timestamp(answer.timestamp[row]);
        const bool known = continues && chain.advance(answer.sequence[row], {columns.data(), width}, row);
        const std::optional<double> before = previous;
        previous = t;
        if (!t || !before) continue;
        const double dt = *t - *before;
        if (!(dt > 0.0)) continue;
        points.time_s.push_back(*t);
        points.sequence.push_back(answer.sequence[row]);
        points.timestamp.push_back(answer.timestamp[row]);
        for (std::size_t a = 0; a < width; ++a) {
            const double v = column_value(*columns[a], row);
            if (a < first) {
                points.values[a].push_back(static_cast<double>(latency_ns(v)));
            } else {
                // An increment that is absent, or negative as no counter can run, is no traffic.
                points.values[a].push_back(v > 0.0 ? v / dt : 0.0);
            }
        }
        for (std::size_t k = 0; k < counters; ++k) points.counters[k].push_back(known ? chain.counter(k) : 0);
        points.counters_known.push_back(known ? 1 : 0);
    }

    if (!discontinuity) {
        std::uint64_t floor_seq = pos->sequence;
        if (p.seq_max) floor_seq = std::max(floor_seq, *p.seq_max);
        if (continues) floor_seq = std::max(floor_seq, p.buffer.sequence.back());
        points.keep_ascending_between(floor_seq, std::nullopt);
        if (!points.empty()) {
            p.seq_max = points.sequence.back();
            if (continues) {
                p.buffer.append(std::move(points));
            } else {
                p.buffer = std::move(points);
                p.hover_index.reset();
            }
            p.newest_boundary = p.buffer.raw_record(p.buffer.size() - 1);
        }
        p.global_seq_max = answer.max_sequence;
        if (following) {
            p.viewport_seq_start.reset();
            p.at_live = true;
        } else {
            p.at_live = p.seq_max && *p.seq_max == answer.max_sequence;
        }
    } else {
        points.keep_ascending_between(std::nullopt, std::nullopt);
        // A break with no usable row would leave an empty panel that no poll revisits.
        if (points.empty()) return ApplyResult::Rejected;
        p.buffer = std::move(points);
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
