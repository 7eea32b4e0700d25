// The incident tools' operations: the overlay, episode navigation, the selected range and
// the stale warning. They hold the registry's write lock like the pointer operations.

#include "engine/core/engine.hpp"

#include "engine/core/incidents.hpp"
#include "engine/core/range_stats.hpp"

namespace brenvik::engine {

bool Engine::attach_overlay(std::string_view panel_id, std::unique_ptr<PanelCanvas> overlay) {
    auto guard = lock_panels_write("attach_overlay");
    if (!guard) return false;
    Panel* p = lookup(panel_id);
    if (p == nullptr || !overlay) return false;
    p->incidents.overlay = std::move(overlay);
    // A full redraw, so that the new overlay is painted at once over a current graph.
    redraw(*p);
    return true;
}

// Zero means the panel exists and has no episodes; -1 also covers a locked registry.
int Engine::episode_count(std::string_view panel_id) {
    auto guard = lock_panels_write("episode_count");
    if (!guard) return -1;
    Panel* p = lookup(panel_id);
    return p == nullptr ? -1 : static_cast<int>(panel_episodes(*p).size());
}

// Looks for an episode in the buffer first and pages only when there is none that way. The search
// start is stored on the panel, so later rounds with `continuing` measure from the same place
// although this function moves the view in between.
Engine::ViewStep Engine::episode_step(std::string_view panel_id, int direction, bool continuing) {
    ViewStep step;
    auto guard = lock_panels_write("episode_step");
    if (!guard) return step;
    Panel* p = lookup(panel_id);
    if (p == nullptr || p->buffer.empty() || direction == 0) return step;
    const std::vector<Episode>& episodes = panel_episodes(*p);
    PanelIncidents& s = p->incidents;
    if (!continuing) {
        s.search_from = step_reference(*p, episodes);
        const VisibleRange vr = visible_range(*p);
        // The middle row of the view anchors the distance limit: rows 100 to 400 give row 250.
        s.search_origin_s = p->buffer.time_s[vr.start + (vr.end - vr.start) / 2];
    }
    if (const Episode* target = episode_toward(episodes, s.search_from, direction)) {
        // The target points into the episode list of the current buffer, so it is used before
        // trigger_paging, which may trim that buffer.
        centre_on(*p, *target);
        step.kind = ViewStep::Kind::Moved;
        trigger_paging(panel_id, *p, step.jobs);
        redraw(*p);
        return step;
    }
    // Nothing that way in the buffer: page on from its end, unless the upstream has nothing
    // further or the search has gone far enough.
    const RateBuffer& b = p->buffer;
    const std::size_t len = b.size();
    if (direction < 0) {
        // Stops at the upstream's oldest record, or once the buffer's first record is
        // EPISODE_SEARCH_SPAN_S or more before the origin; the step then stays None and the view
        // does not move.
        if (p->at_oldest || !(b.time_s[0] > s.search_origin_s - EPISODE_SEARCH_SPAN_S)) return step;
        p->viewport_seq_start = b.sequence[0];
    } else {
        if (p->at_live || !(b.time_s[len - 1] < s.search_origin_s + EPISODE_SEARCH_SPAN_S)) return step;
        // Starts the view so that it ends on the last record: 1000 rows and a view of 300 start at
        // row 700. The min keeps the index from wrapping below zero when the buffer is shorter
        // than the view, so 120 rows start at row 0.
        p->viewport_seq_start = b.sequence[len - std::min<std::size_t>(p->viewport_size, len)];
    }
    s.focus.reset();
    trigger_paging(panel_id, *p, step.jobs);
    redraw(*p);
    // A page already on its way counts: its arrival is the next step's chance.
    if (!step.jobs.empty() || p->fetching) step.kind = ViewStep::Kind::Paging;
    return step;
}

std::string Engine::hovered_episode(std::string_view panel_id) {
    auto guard = lock_panels_write("hovered_episode");
    if (!guard) return "";
    Panel* p = lookup(panel_id);
    if (p == nullptr || !p->hover_index) return "";
    const std::size_t row = *p->hover_index;
    const std::vector<Episode>& episodes = panel_episodes(*p);
    // Binary search for the first episode that does not end before the hovered row, which relies
    // on the episodes being in row order. With episodes over rows 3-5 and 9-12, row 10 finds the
    // second; row 7 also lands on the second, but the check on first_row rejects it because it
    // starts later.
    const auto it = std::partition_point(episodes.begin(), episodes.end(),
                                         [&](const Episode& e) { return e.last_row < row; });
    if (it == episodes.end() || it->first_row > row) return "";
    return episode_json(*it, p->tag_type, mode_);
}

bool Engine::select_range(std::string_view panel_id, double x0_css, double x1_css, bool every_panel) {
    auto guard = lock_panels_write("select_range");
    if (!guard) return false;
    Panel* p = lookup(panel_id);
    if (p == nullptr || !p->canvas) return false;
    const auto size = p->canvas->client_size();
    if (!size) return false;
    // The two positions become a span of time, not of rows, which is why the same span can be
    // given to panels whose buffers differ.
    const auto span = span_under(*p, x0_css, x1_css, size->width, size->height);
    if (!span) return false;
    if (!every_panel) {
        p->incidents.range = span;
        redraw_overlay(*p, *size);
        return true;
    }
    for (auto& [id, panel] : panels_) {
        // Stored even on a panel without a canvas or a size, which only skips the drawing. Each
        // overlay is redrawn at its own panel's size.
        panel.incidents.range = span;
        if (!panel.canvas) continue;
        if (const auto other = panel.canvas->client_size()) redraw_overlay(panel, *other);
    }
    return true;
}

void Engine::clear_range(std::string_view panel_id) {
    auto guard = lock_panels_write("clear_range");
    if (!guard) return;
    Panel* p = lookup(panel_id);
    if (p == nullptr || !p->incidents.range) return;
    p->incidents.range.reset();
    if (!p->canvas) return;
    // Only the overlay shows the range, so the graph below is left as drawn.
    if (const auto size = p->canvas->client_size()) redraw_overlay(*p, *size);
}

std::string Engine::range_stats(std::string_view panel_id) {
    auto guard = lock_panels_read("range_stats");
    if (!guard) return "";
    const Panel* p = find_panel(panel_id);
    if (p == nullptr || !p->incidents.range) return "";
    // Qualified with the namespace because inside this member the plain name would find the member
    // itself and hide the free function.
    const auto stats = engine::range_stats(p->buffer, p->oldest_boundary, p->incidents.range->from_s,
                                           p->incidents.range->to_s);
    return stats ? range_stats_json(*stats) : "";
}

std::string Engine::update_stale(std::string_view panel_id, double now_ms, bool listed) {
    auto guard = lock_panels_write("update_stale");
    if (!guard) return "";
    Panel* p = lookup(panel_id);
    if (p == nullptr) return "";
    std::string note = stale_note(*p, now_ms, listed);
    // Redraws the overlay only when the text changes, including a change to "" that removes the
    // warning, so repeated calls with the same outcome cost no drawing.
    if (note != p->incidents.stale_note) {
        p->incidents.stale_note = note;
        if (p->canvas) {
            if (const auto size = p->canvas->client_size()) redraw_overlay(*p, *size);
        }
    }
    return note;
}

}  // namespace brenvik::engine
