// The pointer operations: pan, hover, zoom, reset. Each holds the registry's write lock
// for its whole run; the paging jobs they record are started by the shell afterwards.

#include "engine/core/engine.hpp"

#include "engine/core/console_text.hpp"
#include "engine/core/render.hpp"
#include "engine/core/viewport.hpp"

namespace brenvik::engine {

// Writes the hover index and redraws, so the caller must already hold the write lock; it takes
// none itself because on_mouse_move calls it from inside its own.
std::string Engine::hover(Panel& p, double mouse_x_css) {
    if (p.buffer.empty() || !p.canvas) return "";
    const auto size = p.canvas->client_size();
    if (!size) return "";
    const auto pick = hover_pick(p, size->width, mouse_x_css);
    // Stored even when nothing was picked: moving to a spot without a record clears the old index,
    // and the redraw shows that.
    p.hover_index = pick;
    redraw(p);
    if (!pick) return "";
    return tooltip_json(p, *pick, mode_);
}

std::string Engine::hover_readout(std::string_view panel_id, double mouse_x_css) {
    auto guard = lock_panels_write("on_mouse_move");
    if (!guard) return "";
    Panel* p = lookup(panel_id);
    return p == nullptr ? "" : hover(*p, mouse_x_css);
}

void Engine::on_mouse_down(std::string_view panel_id, double mouse_x_css, bool shift_key) {
    auto guard = lock_panels_write("on_mouse_down");
    if (!guard) return;
    Panel* p = lookup(panel_id);
    if (p == nullptr || p->buffer.empty()) return;
    p->pan_start_x_css = mouse_x_css;
    p->dragging = true;
    // The anchor is the view's start at the moment of the press, and is empty when the panel was
    // following its newest records.
    p->pan_anchor = p->viewport_seq_start;
    if (!shift_key) return;
    shift_pan_ = true;
    // A shift press anchors every panel, since on_mouse_move then moves the others along with the
    // dragged one.
    for (auto& [id, panel] : panels_) panel.pan_anchor = panel.viewport_seq_start;
}

std::string Engine::on_mouse_move(std::string_view panel_id, double mouse_x_css) {
    auto guard = lock_panels_write("on_mouse_move");
    if (!guard) return "";
    Panel* p = lookup(panel_id);
    if (p == nullptr || p->buffer.empty()) return "";
    if (!p->dragging) return hover(*p, mouse_x_css);
    if (!p->canvas) return "";
    const auto size = p->canvas->client_size();
    const double plot_width = size ? size->width - MARGIN_LEFT_CSS - MARGIN_RIGHT_CSS : 0.0;
    // A missing size gives 0 and a canvas narrower than its margins gives a negative width; the
    // negated test turns both away, and NaN too, before the width is used.
    if (!(plot_width > 0.0)) return "";
    // Measured from the press and not from the previous move, so dx is the whole distance of the
    // gesture each time.
    const double dx = mouse_x_css - p->pan_start_x_css;
    pan_records(*p, dx, plot_width);
    if (shift_pan_) {
        // The other panels follow by time, not by number of records: one shift in seconds is
        // worked out from the dragged panel and applied to each of them that holds records.
        const double shift_s = pan_time_shift(*p, dx, plot_width);
        if (shift_s != 0.0) {
            for (auto& [id, other] : panels_) {
                // The dragged panel has already been moved by pan_records and is redrawn once at
                // the end.
                if (&other == p || other.buffer.empty()) continue;
                pan_time(other, shift_s);
                redraw(other);
            }
        }
    }
    // The hover index stays: a crosshair shown before the gesture keeps its record.
    redraw(*p);
    return "";
}

std::vector<std::uint32_t> Engine::on_mouse_up(std::string_view panel_id) {
    std::vector<std::uint32_t> jobs;
    auto guard = lock_panels_write("on_mouse_up");
    if (!guard) return jobs;
    // Read and cleared before the lookup, so a shift pan ends here even when the panel it began on
    // has gone.
    const bool everyone = shift_pan_;
    shift_pan_ = false;
    Panel* p = lookup(panel_id);
    if (p != nullptr) p->dragging = false;
    if (everyone) {
        // Sorted ids give the recorded jobs a fixed order. The lookup is dereferenced unchecked,
        // which relies on the write lock being held from the listing to the last use.
        for (const std::string& id : sorted_ids()) trigger_paging(id, *lookup(id), jobs);
    } else if (p != nullptr) {
        trigger_paging(panel_id, *p, jobs);
    }
    return jobs;
}

void Engine::on_mouse_leave(std::string_view panel_id) {
    auto guard = lock_panels_write("on_mouse_leave");
    if (!guard) return;
    Panel* p = lookup(panel_id);
    if (p == nullptr) return;
    p->hover_index.reset();
    redraw(*p);
}

std::vector<std::uint32_t> Engine::on_wheel(std::string_view panel_id, double delta_y, double mouse_x_css,
                                            bool shift_key) {
    std::vector<std::uint32_t> jobs;
    const double factor = zoom_factor(delta_y);
    {
        auto guard = lock_panels_write("on_wheel");
        if (!guard) return jobs;
        Panel* p = lookup(panel_id);
        // The wheel is ignored during a drag; a zoom would change the view that the drag still
        // measures from its anchor.
        if (p == nullptr || p->dragging || p->buffer.empty() || !p->canvas) return jobs;
        const auto size = p->canvas->client_size();
        if (!size) return jobs;
        // The redraw depends on the zoom having changed something, but paging is considered either
        // way.
        if (apply_zoom(*p, factor, zoom_anchor(mouse_x_css, size->width))) redraw(*p);
        trigger_paging(panel_id, *p, jobs);
        // A zoom that pages its own panel is not passed on.
        if (!jobs.empty() || !shift_key) return jobs;
    }
    // The first guard ended with the block above, so this is a fresh request and not a nested one.
    // If it is refused, the panel under the pointer stays zoomed and the others stay as they were.
    auto guard = lock_panels_write("on_wheel");
    if (!guard) return jobs;
    for (const std::string& id : sorted_ids()) {
        if (id == panel_id) continue;
        Panel& other = *lookup(id);
        if (other.buffer.empty() || !other.canvas || !other.canvas->client_size()) continue;
        // The pointer is not over these panels, so they take a fixed anchor of 0.5 in place of one
        // derived from the mouse position.
        if (apply_zoom(other, factor, 0.5)) redraw(other);
        trigger_paging(id, other, jobs);
    }
    return jobs;
}

// Returns true on every path, including a refused lock and an unknown panel, so the result does
// not tell whether a view was reset.
bool Engine::on_double_click(std::string_view panel_id, bool shift_key) {
    auto guard = lock_panels_write("on_double_click");
    if (!guard) return true;
    if (!shift_key) {
        if (Panel* p = lookup(panel_id)) {
            reset_view(*p);
            redraw(*p);
        }
        return true;
    }
    for (auto& [id, panel] : panels_) {
        reset_view(panel);
        redraw(panel);
    }
    log(ConsoleLevel::Log, quoted_panel("SHIFT-double-click on '", panel_id,
                                        "': reset all panels to live"));
    return true;
}

// Call with the write lock held, since the panel may be trimmed even when no job results; that
// case is reported through the flag and needs its own redraw. Recording a job drops an unstarted
// one for the same panel, so an id handed out earlier may no longer lead to a fetch.
void Engine::trigger_paging(std::string_view panel_id, Panel& panel, std::vector<std::uint32_t>& jobs) {
    bool trimmed = false;
    std::optional<PagingJob> job = paging_trigger(panel, panel_id, &trimmed);
    if (trimmed) redraw(panel);
    if (job) jobs.push_back(record_job(std::move(*job)));
}

}  // namespace brenvik::engine
