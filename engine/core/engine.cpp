/*
 * Keeps the table of panels and the page-wide theme, and redraws panels when either their state or
 * their size changes. An operation takes the registry lock without waiting, looks its panel up by
 * id, changes it and redraws it before the lock is released; if the lock is taken, it logs the
 * re-entry and gives up with a failure value. Drawing goes through redraw, which paints the graph
 * and then the incident overlay, or is put off by redraw_later until draw_due_frames runs. The
 * theme has a lock of its own.
 */
#include "engine/core/engine.hpp"

#include "engine/core/console_text.hpp"
#include "engine/core/incidents.hpp"
#include "engine/core/paint_incidents.hpp"
#include "engine/core/records.hpp"
#include "engine/core/render.hpp"

#include <algorithm>
#include <string>

namespace brenvik::engine {
void Engine::log(ConsoleLevel level, std::string_view line) {
    std::string text(CONSOLE_PREFIX);
    text += line;
    host_.console(level, text);
}

void Engine::report_reentry(std::string_view operation) {
    log(ConsoleLevel::Error, std::string(operation) + ": engine re-entered while its registry was locked");
}

// Never waits: a lock already held means a caller further up the stack is still inside the engine,
// so waiting could not end. Callers must keep the guard in a local for as long as they use a Panel
// pointer, and must leave when it is empty.
std::optional<RwLock::Guard> Engine::lock_panels_write(std::string_view operation) {
    auto guard = panels_lock_.try_write();
    if (!guard) report_reentry(operation);
    return guard;
}

std::optional<RwLock::Guard> Engine::lock_panels_read(std::string_view operation) {
    auto guard = panels_lock_.try_read();
    if (!guard) report_reentry(operation);
    return guard;
}

// The caller holds the registry lock. The pointer stays valid while other panels are added, since
// unordered_map does not move its elements, but dies when this panel is erased.
Panel* Engine::lookup(std::string_view panel_id) {
    const auto it = panels_.find(panel_id);
    return it == panels_.end() ? nullptr : &it->second;
}

const Panel* Engine::find_panel(std::string_view panel_id) const {
    const auto it = panels_.find(panel_id);
    return it == panels_.end() ? nullptr : &it->second;
}

SeriesMode Engine::series_mode() {
    auto guard = theme_lock_.try_read();
    return mode_;
}

CanvasTheme Engine::canvas_theme() {
    auto guard = theme_lock_.try_read();
    return theme_;
}

void Engine::redraw(Panel& panel) {
    // Cleared before the early returns, so an immediate redraw also settles a frame that
    // redraw_later had marked, and a panel without a canvas or a size does not stay marked.
    panel.frame_due = false;
    if (!panel.canvas) return;
    const auto size = panel.canvas->client_size();
    if (!size) return;
    const FrameStyle style{theme_, mode_, host_.device_pixel_ratio()};
    draw_graph(panel.canvas->surface(), panel, size->width, size->height, style);
    // The overlay follows the graph with the same CSS size, so both layers map times to the same x
    // positions.
    redraw_overlay(panel, *size);
}

void Engine::redraw_overlay(Panel& panel, const CssSize& size) {
    if (!panel.incidents.overlay) return;
    const FrameStyle style{theme_, mode_, host_.device_pixel_ratio()};
    draw_incident_overlay(panel.incidents.overlay->surface(), panel, panel_episodes(panel), size.width, size.height,
                          style);
}

// Any number of marks share one animation frame: three panels marked in a row cause one
// request_frame call and are all drawn by the next draw_due_frames.
void Engine::redraw_later(Panel& panel) {
    panel.frame_due = true;
    if (frame_requested_) return;
    frame_requested_ = true;
    host_.request_frame();
}

void Engine::draw_due_frames() {
    // Reset before the lock is tried. If it stayed set after a failed lock, redraw_later would
    // never request another frame; the marks on the panels survive for the next one.
    frame_requested_ = false;
    auto guard = lock_panels_write("draw_due_frames");
    if (!guard) return;
    for (auto& [id, panel] : panels_) {
        if (panel.frame_due) redraw(panel);
    }
}

bool Engine::register_panel(std::string_view panel_id, std::unique_ptr<PanelCanvas> canvas,
                            std::string_view tag_type, std::string_view tag) {
    if (!canvas) {
        log(ConsoleLevel::Error, quoted_panel("failed to get 2d context for panel '", panel_id, "'"));
        return false;
    }
    const TagType type = tag_type_from(tag_type);
    auto guard = lock_panels_write("register_panel");
    if (!guard) return false;
    // A duplicate id leaves the existing panel and its state untouched; the canvas just handed in
    // is destroyed on return.
    if (lookup(panel_id) != nullptr) {
        log(ConsoleLevel::Warn, quoted_panel("panel '", panel_id, "' already registered, skipping"));
        return false;
    }
    Panel panel;
    panel.active = default_attributes(type);
    panel.tag = std::string(tag);
    panel.canvas = std::move(canvas);
    panel.tag_type = type;
    // The panel is moved in only once complete, and the total logged below already counts it.
    panels_.emplace(std::string(panel_id), std::move(panel));
    log(ConsoleLevel::Log, quoted_panel("registered panel '", panel_id, "' type=") +
                               std::string(debug_name(type)) + " (total: " + std::to_string(panels_.size()) +
                               ")");
    return true;
}

bool Engine::unregister_panel(std::string_view panel_id) {
    auto guard = lock_panels_write("unregister_panel");
    if (!guard) return false;
    const auto it = panels_.find(panel_id);
    if (it == panels_.end()) return false;
    // Erasing destroys the Panel together with the canvas and overlay it owns, so no pointer to it
    // may be used afterwards.
    panels_.erase(it);
    log(ConsoleLevel::Log, quoted_panel("unregistered panel '", panel_id, "' (total: ") +
                               std::to_string(panels_.size()) + ")");
    return true;
}

// Flips one attribute's bit but keeps at least one set. With index 2 the bit is 4: active 5
// becomes 1, active 1 becomes 5, and active 4 is refused because clearing it would leave 0. A
// refusal returns false without a redraw.
bool Engine::toggle_attribute(std::string_view panel_id, std::string_view attr_name) {
    auto guard = lock_panels_write("toggle_attribute");
    if (!guard) return false;
    Panel* p = lookup(panel_id);
    if (p == nullptr) {
        log(ConsoleLevel::Warn, quoted_panel("panel '", panel_id, "' not found for toggle"));
        return false;
    }
    const int index = attribute_index(p->tag_type, attr_name);
    if (index < 0) {
        log(ConsoleLevel::Warn, "unknown attribute '" + std::string(attr_name) + "' for panel '" +
                                    std::string(panel_id) + "'");
        return false;
    }
    const AttributeSet bit = AttributeSet{1} << index;
    if ((p->active & bit) == 0) {
        p->active |= bit;
    } else if ((p->active & ~bit) != 0) {
        p->active &= ~bit;
    } else {
        log(ConsoleLevel::Warn,
            quoted_panel("cannot deactivate last active attribute on panel '", panel_id, "'"));
        return false;
    }
    redraw(*p);
    return true;
}

std::string Engine::get_attributes(std::string_view tag_type) {
    return attributes_json(tag_type_from(tag_type), series_mode());
}

void Engine::set_fetching(std::string_view panel_id, bool fetching) {
    auto guard = lock_panels_write("set_fetching");
    if (!guard) return;
    Panel* p = lookup(panel_id);
    // An unknown panel is ignored without a log line, as it may have been unregistered while its
    // request was out.
    if (p == nullptr) return;
    p->fetching = fetching;
    redraw(*p);
}

// The caller holds the registry lock. The map's iteration order is unspecified, hence the sort;
// the ids are copies, so they outlive both the lock and the panels.
std::vector<std::string> Engine::sorted_ids() const {
    std::vector<std::string> ids;
    ids.reserve(panels_.size());
    for (const auto& [id, panel] : panels_) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

bool Engine::edit_panel(std::string_view panel_id, const std::function<void(Panel&)>& edit) {
    auto guard = lock_panels_write("edit_panel");
    if (!guard) return false;
    Panel* p = lookup(panel_id);
    if (p == nullptr) return false;
    // The callback runs with the write lock held, so an engine operation called from inside it
    // that needs the registry lock fails and is reported as re-entry.
    edit(*p);
    redraw(*p);
    return true;
}

void Engine::redraw_panel(std::string_view panel_id) {
    auto guard = lock_panels_write("redraw_panel");
    if (!guard) return;
    if (Panel* p = lookup(panel_id)) redraw(*p);
}

void Engine::resize_panel(std::string_view panel_id, std::uint32_t width, std::uint32_t height, double width_css,
                          double height_css) {
    auto guard = lock_panels_write("resize_panel");
    if (!guard) return;
    Panel* p = lookup(panel_id);
    if (p == nullptr || !p->canvas) return;
    // The pixel size comes first because resizing a browser canvas blanks it; the graph is then
    // drawn in the same call, using the CSS size passed in and not one read back from the canvas.
    p->canvas->set_pixel_size(width, height);
    p->frame_due = false;  // this frame shows the current state
    const FrameStyle style{theme_, mode_, host_.device_pixel_ratio()};
    draw_graph(p->canvas->surface(), *p, width_css, height_css, style);
    if (p->incidents.overlay) {
        p->incidents.overlay->set_pixel_size(width, height);
        redraw_overlay(*p, CssSize{width_css, height_css});
    }
}

void Engine::set_canvas_theme(std::string_view colors_json) {
    // Parsed before the lock is taken, so malformed colours leave the current theme in force.
    // Nothing is redrawn here: the new colours show when a panel is next drawn.
    auto parsed = parse_canvas_theme(colors_json);
    if (!parsed) {
        log(ConsoleLevel::Warn, parsed.error());
        return;
    }
    auto guard = theme_lock_.try_write();
    if (!guard) {
        report_reentry("set_canvas_theme");
        return;
    }
    theme_ = std::move(*parsed);
}

void Engine::set_series_theme(std::string_view mode) {
    struct ModeName {
        std::string_view text;
        SeriesMode mode;
    };
    // The contrast modes stand beside the two ordinary ones; the warning still names only
    // those two, its text unchanged.
    static constexpr ModeName MODES[] = {{"dark", SeriesMode::Dark},
                                         {"light", SeriesMode::Light},
                                         {"dark-contrast", SeriesMode::DarkContrast},
                                         {"light-contrast", SeriesMode::LightContrast}};
    // The match is exact and case-sensitive, so "Dark" is unknown and keeps the previous mode.
    const auto it = std::find_if(std::begin(MODES), std::end(MODES), [&](const ModeName& m) { return m.text == mode; });
    if (it == std::end(MODES)) {
        log(ConsoleLevel::Warn, "set_series_theme: unknown mode '" + std::string(mode) +
                                    "' (expected 'dark' or 'light'); keeping previous");
        return;
    }
    auto guard = theme_lock_.try_write();
    if (!guard) {
        report_reentry("set_series_theme");
        return;
    }
    mode_ = it->mode;
}

}  // namespace brenvik::engine
