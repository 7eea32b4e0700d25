#pragma once
// The page-level live follow as pure steps: who takes part in a poll and with which
// cursor (`plan_poll`), the request path (`series_poll_url`), matching answers to
// requests (`pair_series_entries`), the per-tag cursor advance (`update_tag_cursor`), all
// in live_poll.cpp, and the changes an answer makes to a panel (`apply_series_live`,
// `apply_series_aging`) in live_follow.cpp.

#include "engine/core/panel.hpp"
#include "engine/core/poll_mode.hpp"
#include "engine/core/series_answer.hpp"

#include "common/series_limits.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brenvik::engine {

// As many tags and rows as the server takes in one series request.
inline constexpr std::size_t ENTRIES_PER_REQUEST = SERIES_MAX_CURSORS;
inline constexpr std::uint32_t SERIES_LIMIT = SERIES_MAX_ROWS;
inline constexpr std::uint64_t RESYNC_DISTANCE = 180;

// How far each followed tag has been read, whichever panels show it.
struct TagCursor {
    std::uint64_t sequence = 0;
    std::optional<std::string> run;
};
using TagCursorKey = std::pair<TagType, std::string>;
using TagCursors = std::map<TagCursorKey, TagCursor>;

// TAG:RUN:SEQUENCE or TAG:SEQUENCE. A run is only taken from the three-field form, and
// only when it is a run at all (16 lower-case hex digits): the server refuses any other,
// and one refused cursor would stall every later poll of its batch.
struct CursorParts {
    std::optional<std::string> run;
    std::optional<std::uint64_t> sequence;
};
CursorParts parse_cursor(std::string_view text);
bool is_run(std::string_view text);

// Where a panel's live reading stands: its live cursor when it has one, else its newest
// sequence; none when it has neither.
struct Position {
    std::optional<std::string> run;
    std::uint64_t sequence = 0;
};
std::optional<Position> position_of(const Panel& panel);

struct PollMember {
    std::string panel_id;
    bool live = true;  // false: aging
};

struct PollEntry {
    std::string tag;
    std::string cursor;
    std::vector<PollMember> members;  // live members first
    bool has_live() const { return !members.empty() && members.front().live; }
};

struct PollRequest {
    TagType type = TagType::Client;
    std::vector<PollEntry> entries;  // at most ENTRIES_PER_REQUEST, in tag order
};

struct PollPlan {
    std::vector<PollRequest> requests;  // client requests first
    std::vector<std::string> reloads;   // live panels too far behind their tag's cursor
};

struct NamedPanel {
    std::string_view id;
    const Panel* panel;
};

// `panels` in ascending id order. Prunes the cursors of tags no panel shows.
PollPlan plan_poll(std::span<const NamedPanel> panels, TagCursors& cursors);

// "/api/series?type=...&fields=...&limit=360&after=..." with each cursor tag-encoded.
std::string series_poll_url(const PollRequest& request);

// For each series entry in answer order, the request entry of the same tag; entries
// nobody asked for are left out.
std::vector<std::pair<const SeriesEntry*, const PollEntry*>> pair_series_entries(const SeriesEnvelope& answer,
                                                                                 const PollRequest& request);

void update_tag_cursor(TagCursors& cursors, TagType type, const PollEntry& request, const SeriesEntry& answer);

enum class ApplyResult : std::uint8_t { Applied, Rejected };

// What a live apply does with the front points a view at the live edge has no room for
// once the rows are in: keep them for the caller's trim loop, or drop them before the
// append (the same front trim the trim loop makes), so that the append neither moves them
// nor grows the columns to hold them.
enum class FrontRoom : std::uint8_t { Keep, TrimFirst };

// Appends the answer's rows to a following panel (or replaces its buffer after a gap or
// reset). Rejected when the answer starts beyond what the panel has seen: reload it.
ApplyResult apply_series_live(Panel& panel, const PollEntry& request, const SeriesEntry& answer,
                              FrontRoom front = FrontRoom::Keep);

// Drops the records the upstream no longer holds. Rejected after a probe reset.
ApplyResult apply_series_aging(Panel& panel, const SeriesEntry& answer);

}  // namespace brenvik::engine
