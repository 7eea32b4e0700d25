// The poll's planning: who takes part and with which cursor, the request path, matching
// answers to requests and the per-tag cursor advance. Applying the rows is live_follow.cpp's.

#include "engine/core/live_follow.hpp"

#include "engine/core/records.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <set>

namespace brenvik::engine {
namespace {

// Goes into the request path as it stands, without encoding, so the names are joined by bare
// commas; the adjacent literals merge into one string, which is why the first ends in a comma.
constexpr std::string_view CLIENT_FIELDS =
    "sent,received,lost,reordered,duplicated,rtt_avg_ns,rtt_min_ns,rtt_max_ns,rtt_p50_ns,rtt_p90_ns,rtt_p95_ns,"
    "rtt_p99_ns";
constexpr std::string_view SERVER_FIELDS =
    "packets_received,packets_sent,invalid_key,decode_error,recv_error,send_error";


// Digits only, after at most one leading '+': "+42" gives 42, while "", "+", "-1" and "4 2" give
// none.
std::optional<std::uint64_t> parse_sequence(std::string_view f) {
    if (!f.empty() && f.front() == '+') f.remove_prefix(1);
    if (f.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : f) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, because unsigned overflow would wrap silently. With v =
        // 1844674407370955161 a final digit 5 still fits and gives the 64-bit maximum; with 6 the
        // bound drops to ...160 and the text is refused.
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// By sequence; on a tie a position with a run first, runs in byte order.
bool position_before(const Position& a, const Position& b) {
    if (a.sequence != b.sequence) return a.sequence < b.sequence;
    if (a.run.has_value() != b.run.has_value()) return a.run.has_value();
    // Two positions without a run compare as equal here, which keeps this the strict ordering that
    // min_element needs.
    return a.run && *a.run < *b.run;
}

// Writes the forms that parse_cursor reads: "a:0123456789abcdef:42" with a run, "a:42" without.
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

// The panels of one tag that take part in this poll, split by mode because live members decide the
// cursor whenever there are any.
struct Group {
    std::vector<std::pair<std::string, Position>> live;
    std::vector<std::pair<std::string, std::optional<std::uint64_t>>> aging;  // newest known sequence
};

}  // namespace

bool is_run(std::string_view text) {
    return text.size() == 16 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The sequence is what follows the last colon, the run what lies between the first and the last.
// "a:b:7" yields sequence 7 and no run, since "b" is not one; text without a colon yields neither.
// The two are judged apart, so a bad sequence does not discard a valid run.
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

// Works in three steps: prune the cursors, sort the panels into groups by tag (or into the
// reloads), then turn each group into one entry and cut the entries into requests. Several panels
// on one tag therefore share a single cursor and a single answer.
PollPlan plan_poll(std::span<const NamedPanel> panels, TagCursors& cursors) {
    std::set<TagCursorKey> shown;
    // Fetching and passive panels count as shown too, so a tag keeps its cursor while its panels
    // sit out a poll.
    for (const NamedPanel& np : panels) shown.emplace(np.panel->tag_type, np.panel->tag);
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
            // Takes the larger of the two where both are known, and whichever exists otherwise.
            if (p.global_seq_max) newest = newest ? std::max(*newest, *p.global_seq_max) : p.global_seq_max;
            groups[key].aging.emplace_back(std::string(np.id), newest);
            continue;
        }
        const auto cursor = cursors.find(key);
        if (cursor != cursors.end()) {
            const TagCursor& tc = cursor->second;
            // Guarded because the subtraction is unsigned: a panel ahead of the tag's cursor
            // counts as 0 behind.
            const std::uint64_t behind = tc.sequence > pos->sequence ? tc.sequence - pos->sequence : 0;
            // With the cursor at 500 a panel at 320 is 180 behind and stays in the poll; one at
            // 319 is reloaded. A panel whose run differs from the cursor's, or that has a run when
            // the cursor has none, is reloaded at any distance, as sequences of different runs
            // don't compare. A panel without a run is judged by distance alone.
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
            // The member furthest behind sets the cursor, so that the answer starts early enough
            // for every live panel: positions 100 and 140 ask after 100.
            const Position& smallest =
                std::min_element(group.live.begin(), group.live.end(), [](const auto& a, const auto& b) {
                    return position_before(a.second, b.second);
                })->second;
            // The tag's run can only fill in for a missing one here, because panels with a
            // different run went to the reloads above.
            const std::optional<std::string>& run = tc && tc->run ? tc->run : smallest.run;
            entry.cursor = cursor_text(key.second, run, smallest.sequence);
        } else if (tc) {
            // With aging members only, no panel is waiting for rows, so the tag's own cursor
            // serves.
            entry.cursor = cursor_text(key.second, tc->run, tc->sequence);
        } else {
            std::optional<std::uint64_t> newest;
            for (const auto& [id, seq] : group.aging) {
                if (seq) newest = newest ? std::max(*newest, *seq) : seq;
            }
            // Without any sequence there is no cursor to write, so the tag is left out of this
            // poll.
            if (!newest) continue;
            entry.cursor = cursor_text(key.second, std::nullopt, *newest);
        }
        // Live members must go in first: has_live() looks at the front member alone.
        for (auto& [id, pos] : group.live) entry.members.push_back({std::move(id), true});
        for (auto& [id, seq] : group.aging) entry.members.push_back({std::move(id), false});
        by_type[key.first == TagType::Server ? 1 : 0].push_back(std::move(entry));
    }

    for (std::size_t t = 0; t < by_type.size(); ++t) {
        auto& entries = by_type[t];
        // Map order is already by tag within a type; sorting again states the contract.
        std::sort(entries.begin(), entries.end(), [](const PollEntry& a, const PollEntry& b) { return a.tag < b.tag; });
        // Entries past the limit spill into further requests of the same type; a type without
        // entries makes no request.
        for (std::size_t i = 0; i < entries.size(); i += ENTRIES_PER_REQUEST) {
            PollRequest req{t == 1 ? TagType::Server : TagType::Client, {}};
            const std::size_t stop = std::min(entries.size(), i + ENTRIES_PER_REQUEST);
            // Moves the entries out, leaving emptied ones behind in by_type, which is not read at
            // those places again.
            req.entries.assign(std::make_move_iterator(entries.begin() + static_cast<std::ptrdiff_t>(i)),
                               std::make_move_iterator(entries.begin() + static_cast<std::ptrdiff_t>(stop)));
            plan.requests.push_back(std::move(req));
        }
    }
    return plan;
}

std::string series_poll_url(const PollRequest& r) {
    std::string url = "/api/series?type=" + std::string(wire_name(r.type)) + "&fields=" +
                      std::string(r.type == TagType::Server ? SERVER_FIELDS : CLIENT_FIELDS) +
                      "&limit=" + std::to_string(SERIES_LIMIT);
    for (const PollEntry& e : r.entries) {
        url += "&after=";
        url += encode_tag(e.cursor);
    }
    return url;
}

// The pairs point into both arguments, so the answer and the request must outlive them.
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
    // When `next` is absent or its sequence doesn't parse, the answer's maximum stands in.
    std::uint64_t seq = next.value_or(answer.max_sequence);
    // With next at 400 and max_sequence at 900, an entry with live members moves to 400, while one
    // with aging members only jumps to 900.
    if (next && !request.has_live()) seq = std::max(seq, answer.max_sequence);
    const std::optional<std::string> run = is_run(answer.run) ? std::optional<std::string>(answer.run) : std::nullopt;
    const TagCursorKey key{type, request.tag};
    const auto it = cursors.find(key);
    // Anything but the same known run on both sides without a reset replaces the cursor outright,
    // and the sequence may then go down.
    if (it != cursors.end() && !answer.reset && it->second.run && run && *it->second.run == *run) {
        it->second.sequence = std::max(it->second.sequence, seq);  // never moves back within a run
    } else {
        cursors[key] = TagCursor{seq, run};
    }
}

}  // namespace brenvik::engine
