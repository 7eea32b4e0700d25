// The embind shell: one page-wide engine, its browser host, and the raw operations the
// loader half (loader.js) wraps. Raw names stay private to the loader.

#include "canvas_surface.hpp"
#include "engine_instance.hpp"
#include "js_imports.hpp"

#include "engine/core/engine.hpp"

#include <emscripten/bind.h>

#include <memory>
#include <string>

namespace brenvik::engine::web {
namespace {

class WebCanvas final : public PanelCanvas {
public:
    explicit WebCanvas(int handle) : handle_(handle), surface_(handle) {}
    ~WebCanvas() override { brenvik_canvas_release(handle_); }
    WebCanvas(const WebCanvas&) = delete;
    WebCanvas& operator=(const WebCanvas&) = delete;

    DrawingSurface& surface() override { return surface_; }
    std::optional<CssSize> client_size() override {
        double out[2] = {0.0, 0.0};
        if (brenvik_canvas_client_size(handle_, out) == 0) return std::nullopt;
        return CssSize{out[0], out[1]};
    }
    void set_pixel_size(std::uint32_t width, std::uint32_t height) override {
        brenvik_canvas_set_size(handle_, width, height);
    }

private:
    int handle_;
    CanvasSurface surface_;
};

// What a load step tells the loader: 0 done, 1 failed (text is the message), 2 fetch
// (text is the path).
struct JsStep {
    int kind = 0;
    std::string text;
    bool server = false;
};

JsStep to_js(LoadStep step) {
    return JsStep{static_cast<int>(step.kind), std::move(step.text), step.type == TagType::Server};
}

bool register_panel(const std::string& panel_id, int handle, const std::string& tag_type, const std::string& tag) {
    std::unique_ptr<PanelCanvas> canvas;
    if (handle != 0) canvas = std::make_unique<WebCanvas>(handle);
    return engine().register_panel(panel_id, std::move(canvas), tag_type, tag);
}

bool unregister_panel(const std::string& panel_id) { return engine().unregister_panel(panel_id); }

bool toggle_attribute(const std::string& panel_id, const std::string& attr_name) {
    return engine().toggle_attribute(panel_id, attr_name);
}

std::string get_attributes(const std::string& tag_type) { return engine().get_attributes(tag_type); }

JsStep load_begin(const std::string& panel_id, int mode) {
    return to_js(engine().load_begin(panel_id, mode == 1 ? LoadMode::Resync : LoadMode::Initial));
}

// outcome_kind: 0 transport failure (error_text), 1 response whose body could not be read
// (error_text), 2 response with body.
JsStep load_finish(const std::string& panel_id, int mode, bool server, int outcome_kind, const std::string& error_text,
                   unsigned status, bool has_content_type, const std::string& content_type, const std::string& body) {
    HttpOutcome outcome;
    if (outcome_kind == 0) outcome.transport_error = error_text;
    outcome.status = status;
    if (has_content_type) outcome.content_type = content_type;
    if (outcome_kind == 1) outcome.read_error = error_text;
    outcome.body = body;
    return to_js(engine().load_finish(panel_id, mode == 1 ? LoadMode::Resync : LoadMode::Initial,
                                      server ? TagType::Server : TagType::Client, outcome));
}

void redraw_panel(const std::string& panel_id) { engine().redraw_panel(panel_id); }

void resize_panel(const std::string& panel_id, unsigned width, unsigned height, double width_css, double height_css) {
    engine().resize_panel(panel_id, width, height, width_css, height_css);
}

void set_canvas_theme(const std::string& colors_json) { engine().set_canvas_theme(colors_json); }

void set_series_theme(const std::string& mode) { engine().set_series_theme(mode); }

}  // namespace
}  // namespace brenvik::engine::web

EMSCRIPTEN_BINDINGS(brenvik_engine) {
    using namespace brenvik::engine::web;
    namespace em = emscripten;
    em::value_object<JsStep>("JsStep")
        .field("kind", &JsStep::kind)
        .field("text", &JsStep::text)
        .field("server", &JsStep::server);
    em::function("register_panel", &register_panel);
    em::function("unregister_panel", &unregister_panel);
    em::function("toggle_attribute", &toggle_attribute);
    em::function("get_attributes", &get_attributes);
    em::function("load_begin", &load_begin);
    em::function("load_finish", &load_finish);
    em::function("redraw_panel", &redraw_panel);
    em::function("resize_panel", &resize_panel);
    em::function("set_canvas_theme", &set_canvas_theme);
    em::function("set_series_theme", &set_series_theme);
}
