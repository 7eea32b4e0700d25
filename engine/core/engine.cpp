#include "engine.hpp"

#include "records.hpp"
#include "render.hpp"

#include "common/json_reader.hpp"

#include <string>

namespace brenvik::engine {
namespace {

std::string quoted_panel(std::string_view prefix, std::string_view panel_id, std::string_view suffix) {
    std::string s(prefix);
    s += panel_id;
    s += suffix;
    return s;
}

std::string not_found(std::string_view panel_id) { return quoted_panel("panel '", panel_id, "' not found"); }

LoadStep failed(std::string text) { return LoadStep{StepKind::Failed, std::move(text)}; }

constexpr std::string_view PREFIX = "[brenvik-wasm] ";

}  // namespace

void Engine::report_reentry(std::string_view operation) {
    log(ConsoleLevel::Error, std::string(PREFIX) + std::string(operation) +
                                 ": engine re-entered while its registry was locked");
}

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
    if (!panel.canvas) return;
    const auto size = panel.canvas->client_size();
    if (!size) return;
    const FrameStyle style{theme_, mode_, host_.device_pixel_ratio()};
    draw_graph(panel.canvas->surface(), panel, size->width, size->height, style);
}

bool Engine::register_panel(std::string_view panel_id, std::unique_ptr<PanelCanvas> canvas,
                            std::string_view tag_type, std::string_view tag) {
    if (!canvas) {
        log(ConsoleLevel::Error, quoted_panel("[brenvik-wasm] failed to get 2d context for panel '", panel_id, "'"));
        return false;
    }
    const TagType type = tag_type_from(tag_type);
    auto guard = panels_lock_.try_write();
    if (!guard) {
        report_reentry("register_panel");
        return false;
    }
    if (lookup(panel_id) != nullptr) {
        log(ConsoleLevel::Warn, quoted_panel("[brenvik-wasm] panel '", panel_id, "' already registered, skipping"));
        return false;
    }
    Panel panel;
    panel.active = default_attributes(type);
    panel.tag = std::string(tag);
    panel.canvas = std::move(canvas);
    panel.tag_type = type;
    panels_.emplace(std::string(panel_id), std::move(panel));
    log(ConsoleLevel::Log, quoted_panel("[brenvik-wasm] registered panel '", panel_id, "' type=") +
                               std::string(tag_type_debug(type)) + " (total: " + std::to_string(panels_.size()) +
                               ")");
    return true;
}

bool Engine::unregister_panel(std::string_view panel_id) {
    auto guard = panels_lock_.try_write();
    if (!guard) {
        report_reentry("unregister_panel");
        return false;
    }
    const auto it = panels_.find(panel_id);
    if (it == panels_.end()) return false;
    panels_.erase(it);
    log(ConsoleLevel::Log, quoted_panel("[brenvik-wasm] unregistered panel '", panel_id, "' (total: ") +
                               std::to_string(panels_.size()) + ")");
    return true;
}

bool Engine::toggle_attribute(std::string_view panel_id, std::string_view attr_name) {
    auto guard = panels_lock_.try_write();
    if (!guard) {
        report_reentry("toggle_attribute");
        return false;
    }
    Panel* p = lookup(panel_id);
    if (p == nullptr) {
        log(ConsoleLevel::Warn, quoted_panel("[brenvik-wasm] panel '", panel_id, "' not found for toggle"));
        return false;
    }
    const int index = attribute_index(p->tag_type, attr_name);
    if (index < 0) {
        log(ConsoleLevel::Warn, "[brenvik-wasm] unknown attribute '" + std::string(attr_name) + "' for panel '" +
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
            quoted_panel("[brenvik-wasm] cannot deactivate last active attribute on panel '", panel_id, "'"));
        return false;
    }
    redraw(*p);
    return true;
}

std::string Engine::get_attributes(std::string_view tag_type) {
    return attributes_json(tag_type_from(tag_type), series_mode());
}

void Engine::set_fetching(std::string_view panel_id, bool fetching) {
    auto guard = panels_lock_.try_write();
    if (!guard) {
        report_reentry("set_fetching");
        return;
    }
    Panel* p = lookup(panel_id);
    if (p == nullptr) return;
    p->fetching = fetching;
    redraw(*p);
}

LoadStep Engine::load_begin(std::string_view panel_id, LoadMode mode) {
    std::string tag;
    TagType type = TagType::Client;
    {
        auto guard = panels_lock_.try_read();
        if (!guard) {
            report_reentry("load_latest");
            return failed("engine busy: panel registry locked");
        }
        const Panel* p = lookup(panel_id);
        if (p == nullptr) return failed(not_found(panel_id));
        if (mode == LoadMode::Initial && !p->buffer.empty()) return LoadStep{StepKind::Done};
        tag = p->tag;
        type = p->tag_type;
    }
    set_fetching(panel_id, true);
    std::string path = "/api/data?tag=" + encode_tag(tag) + "&type=" + std::string(tag_type_wire(type)) +
                       "&limit=" + std::to_string(INITIAL_LOAD_LIMIT);
    log(ConsoleLevel::Log, quoted_panel("[brenvik-wasm] panel '", panel_id, "' ") +
                               (mode == LoadMode::Initial ? "initial load" : "resync reload") + ": " + path);
    return LoadStep{StepKind::Fetch, std::move(path), type};
}

LoadStep Engine::load_finish(std::string_view panel_id, LoadMode, TagType type, const HttpOutcome& outcome) {
    auto fail = [&](std::string text) {
        set_fetching(panel_id, false);
        return failed(std::move(text));
    };
    if (outcome.transport_error) return fail("fetch failed: " + *outcome.transport_error);
    if (outcome.status < 200 || outcome.status > 299) {
        return fail("server returned HTTP " + std::to_string(outcome.status));
    }
    if (outcome.content_type && outcome.content_type->compare(0, 16, "application/json") != 0) {
        return fail("unexpected content type '" + *outcome.content_type + "', expected application/json");
    }
    if (outcome.read_error) return fail("read response failed: " + *outcome.read_error);

    auto parse_and_install = [&](auto tag) -> LoadStep {
        using Response = typename decltype(tag)::type;
        auto parsed = json::read<Response>(outcome.body);
        if (!parsed) return fail("JSON parse error: " + parsed.error());
        Response& response = *parsed;
        if (response.records.empty()) return fail("no data available for this tag");
        log(ConsoleLevel::Log, quoted_panel("[brenvik-wasm] panel '", panel_id, "' received ") +
                                   std::to_string(response.records.size()) +
                                   (type == TagType::Server ? " server records" : " client records"));
        LoadStep step = install(panel_id, std::move(response));
        if (step.kind == StepKind::Failed) set_fetching(panel_id, false);
        return step;
    };
    if (type == TagType::Server) return parse_and_install(std::type_identity<ServerDataResponse>{});
    return parse_and_install(std::type_identity<ClientDataResponse>{});
}

template <class Response>
LoadStep Engine::install(std::string_view panel_id, Response&& response) {
    RateBuffer points = to_rates(response.records, nullptr);
    if (points.empty()) return failed("insufficient data to compute rates (need at least 2 records)");
    auto guard = panels_lock_.try_write();
    if (!guard) {
        report_reentry("load_latest");
        return failed("engine busy: panel registry locked");
    }
    // Re-read everything: the panel may have changed or gone while the request was out.
    Panel* p = lookup(panel_id);
    if (p == nullptr) return failed(not_found(panel_id));
    const std::size_t n = points.size();
    const std::uint64_t view_start = points.sequence[n > RECORDS_SHOWN_AFTER_LOAD ? n - RECORDS_SHOWN_AFTER_LOAD : 0];
    p->buffer = std::move(points);
    p->seq_min = response.seq_min;
    p->seq_max = response.seq_max;
    p->global_seq_min = response.global_seq_min;
    p->global_seq_max = response.global_seq_max;
    p->oldest_boundary = RawRecord(std::move(response.records.front()));
    p->newest_boundary = RawRecord(std::move(response.records.back()));
    p->live_cursor.reset();
    p->at_live = p->seq_max && p->global_seq_max && *p->seq_max >= *p->global_seq_max;
    if (!p->at_oldest) p->at_oldest = p->seq_min && p->global_seq_min && *p->seq_min <= *p->global_seq_min;
    p->viewport_seq_start = view_start;
    // A hover index from an earlier buffer would point at an unrelated record.
    if (p->hover_index && *p->hover_index >= p->buffer.size()) p->hover_index.reset();
    p->fetching = false;
    redraw(*p);
    return LoadStep{StepKind::Done};
}

bool Engine::edit_panel(std::string_view panel_id, const std::function<void(Panel&)>& edit) {
    auto guard = panels_lock_.try_write();
    if (!guard) {
        report_reentry("edit_panel");
        return false;
    }
    Panel* p = lookup(panel_id);
    if (p == nullptr) return false;
    edit(*p);
    redraw(*p);
    return true;
}

void Engine::redraw_panel(std::string_view panel_id) {
    auto guard = panels_lock_.try_write();
    if (!guard) {
        report_reentry("redraw_panel");
        return;
    }
    if (Panel* p = lookup(panel_id)) redraw(*p);
}

void Engine::resize_panel(std::string_view panel_id, std::uint32_t width, std::uint32_t height, double width_css,
                          double height_css) {
    auto guard = panels_lock_.try_write();
    if (!guard) {
        report_reentry("resize_panel");
        return;
    }
    Panel* p = lookup(panel_id);
    if (p == nullptr || !p->canvas) return;
    p->canvas->set_pixel_size(width, height);
    const FrameStyle style{theme_, mode_, host_.device_pixel_ratio()};
    draw_graph(p->canvas->surface(), *p, width_css, height_css, style);
}

void Engine::set_canvas_theme(std::string_view colors_json) {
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
    SeriesMode next;
    if (mode == "dark") {
        next = SeriesMode::Dark;
    } else if (mode == "light") {
        next = SeriesMode::Light;
    } else {
        log(ConsoleLevel::Warn, "[brenvik-wasm] set_series_theme: unknown mode '" + std::string(mode) +
                                    "' (expected 'dark' or 'light'); keeping previous");
        return;
    }
    auto guard = theme_lock_.try_write();
    if (!guard) {
        report_reentry("set_series_theme");
        return;
    }
    mode_ = next;
}

std::string Engine::hover_readout(std::string_view panel_id, double mouse_x_css) {
    auto guard = panels_lock_.try_write();
    if (!guard) {
        report_reentry("on_mouse_move");
        return "";
    }
    Panel* p = lookup(panel_id);
    if (p == nullptr || p->buffer.empty() || !p->canvas) return "";
    const auto size = p->canvas->client_size();
    if (!size) return "";
    const auto pick = hover_pick(*p, size->width, mouse_x_css);
    p->hover_index = pick;
    redraw(*p);
    if (!pick) return "";
    return tooltip_json(*p, *pick, mode_);
}

}  // namespace brenvik::engine
