#pragma once
// The incident tools' rules over one panel: its episodes, moving the view to one, the
// stale warning, a selected span of time and the texts the page shows for them.

#include "engine/core/episodes.hpp"
#include "engine/core/panel.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brenvik::engine {

// The buffer's episodes, found again only when the buffer changed since the last call.
const std::vector<Episode>& panel_episodes(Panel& panel);

// Twice the middle sequence of an episode or of the view: whole numbers for every middle.
inline std::uint64_t middle2(const Episode& e) { return e.first_sequence + e.last_sequence; }
std::uint64_t view_middle2(const Panel& panel);
// Where a step starts from: the episode last moved to while it is still in view, else the
// view's middle, or beyond the newest record while the view follows the live edge.
std::uint64_t step_reference(const Panel& panel, const std::vector<Episode>& episodes);

// The nearest episode whose middle lies before (direction < 0) or after `reference2`.
const Episode* episode_toward(const std::vector<Episode>& episodes, std::uint64_t reference2, int direction);

// Pins the view, at its size, with the episode's middle record in the middle, and
// remembers the episode. Near an end of the buffer the view is pinned where the records the
// upstream still has will lie, and the paging it then asks for brings them; at the
// upstream's own ends it stops at the buffer's end.
void centre_on(Panel& panel, const Episode& episode);

// How far in time a search that pages records in may go from where it started.
inline constexpr double EPISODE_SEARCH_SPAN_S = 24.0 * 3600.0;

// A panel following the live edge whose newest record is older than three times its
// cadence, and at least STALE_MIN_S, at `now_ms` (ms since the epoch):
// "No new records since HH:MM:SS (N min)", and when the upstream no longer lists the tag,
// a sentence saying so. Empty otherwise.
inline constexpr double STALE_MIN_S = 30.0;
std::string stale_note(const Panel& panel, double now_ms, bool listed);

// {"start","duration","outage","totals":[{"name","value","color"},…]} for the read-out row.
std::string episode_json(const Episode& episode, TagType kind, SeriesMode mode);

// The times under two pointer positions (CSS pixels), clamped to the plot; none when the
// view is empty or the canvas too small to draw.
std::optional<TimeSpan> span_under(const Panel& panel, double x0_css, double x1_css, double width_css,
                                   double height_css);

}  // namespace brenvik::engine
