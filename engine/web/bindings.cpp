// The embind shell: one page-wide engine, its browser host, and the raw operations the
// loader half (loader.js) wraps. Raw names stay private to the loader.

#include "canvas_surface.hpp"
#include "engine_instance.hpp"
#include "js_imports.hpp"

#include "engine/core/engine.hpp"

#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <charconv>
#include <memory>
#include <string>

namespace brenvik::engine::web {
namespace {

// Owns one JS-side canvas handle and releases it once, on destruction. Copying is deleted because
// a second owner would release the same handle again; with copying deleted there is no implicit
// move either, so the object is passed around behind a unique_ptr. surface_ draws through the same
// handle number but does not release it.
class WebCanvas final : public PanelCanvas {
public:
    explicit WebCanvas(int handle) : handle_(handle), surface_(handle) {}
    ~WebCanvas() override { brenvik_canvas_release(handle_); }
    WebCanvas(const WebCanvas&) = delete;
    WebCanvas& operator=(const WebCanvas&) = delete;

    DrawingSurface& surface() override { return surface_; }
    std::optional<CssSize> client_size() override {
        double out[2] = {0.0, 0.0};
        // nullopt keeps "no element to measure" apart from an element that measures 0 by 0, which
        // comes back as a real CssSize.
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

// The enumerator's own number becomes the kind JS sees, so LoadStep's kinds must keep the
// numbering listed at JsStep; reordering them would make the loader take one outcome for another.
// The step is taken by value, so its text can be moved out.
JsStep to_js(LoadStep step) {
    return JsStep{static_cast<int>(step.kind), std::move(step.text), step.type == TagType::Server};
}

bool register_panel(const std::string& panel_id, int handle, const std::string& tag_type, const std::string& tag) {
    std::unique_ptr<PanelCanvas> canvas;
    // Handle 0 means a panel without a canvas: the engine gets a null pointer. Any other handle is
    // wrapped here, and from then on its release depends on the life of the WebCanvas passed to
    // the engine.
    if (handle != 0) canvas = std::make_unique<WebCanvas>(handle);
    return engine().register_panel(panel_id, std::move(canvas), tag_type, tag);
}

bool unregister_panel(const std::string& panel_id) { return engine().unregister_panel(panel_id); }

bool toggle_attribute(const std::string& panel_id, const std::string& attr_name) {
    return engine().toggle_attribute(panel_id, attr_name);
}

std::string get_attributes(const std::string& tag_type) { return engine().get_attributes(tag_type); }

// A response body enters the module as bytes: the loader copies them into this buffer
// right before the step that reads them. Handing it over as a JS string instead costs a
// per-character encoding loop in the binding, 10 ms for a 2.7 MB series answer.
std::string& incoming_body() {
    // One buffer serves load_finish, page_finish and poll_apply, so each body must be consumed
    // before the next is copied in; two answers cannot be staged side by side.
    static std::string body;
    return body;
}

emscripten::val body_buffer(unsigned size) {
    // The resize has to come first, because the view is a bare pointer and length into wasm
    // memory, not a copy. A later resize of the string or growth of the wasm memory can leave the
    // view stale, so JS must fill it at once and not keep it.
    incoming_body().resize(size);
    return emscripten::val(
        emscripten::typed_memory_view(size, reinterpret_cast<std::uint8_t*>(incoming_body().data())));
}

// outcome_kind: 0 transport failure (error_text), 1 response whose body could not be read
// (error_text), 2 response with body, the body being what body_buffer received last.
HttpOutcome outcome_of(int outcome_kind, const std::string& error_text, unsigned status, bool has_content_type,
                       const std::string& content_type) {
    // Example: kind 1 with status 200 stores the status and read_error but no transport_error;
    // kind 2 stores neither error and ignores error_text.
    HttpOutcome outcome;
    if (outcome_kind == 0) outcome.transport_error = error_text;
    outcome.status = status;
    // The flag tells a missing header from one that is present but empty, which the string alone
    // could not.
    if (has_content_type) outcome.content_type = content_type;
    if (outcome_kind == 1) outcome.read_error = error_text;
    // The body is taken for every kind, so a failed request also empties the buffer. The clear is
    // needed because a moved-from string has an unspecified value; after it, a step without a
    // body_buffer call before it sees an empty body, not the previous answer's.
    outcome.body = std::move(incoming_body());
    incoming_body().clear();
    return outcome;
}

// Builds a plain JS array, in the same order, that the garbage collector frees; a bound C++ vector
// would need an explicit delete() from JS. Each item costs one call into JS, which suits short
// lists.
template <class T>
emscripten::val js_array(const std::vector<T>& items) {
    emscripten::val out = emscripten::val::array();
    for (const T& item : items) out.call<void>("push", item);
    return out;
}

JsStep load_begin(const std::string& panel_id, int mode) {
    // Mode 1 is a resync and every other number an initial load. load_finish maps it the same way,
    // so both calls of one load need the same mode.
    return to_js(engine().load_begin(panel_id, mode == 1 ? LoadMode::Resync : LoadMode::Initial));
}

JsStep load_finish(const std::string& panel_id, int mode, bool server, int outcome_kind, const std::string& error_text,
                   unsigned status, bool has_content_type, const std::string& content_type) {
    // The mode and tag type come in again with the answer instead of being remembered here. The
    // result is another JsStep, so the caller has to read its kind again before treating the load
    // as done.
    return to_js(engine().load_finish(panel_id, mode == 1 ? LoadMode::Resync : LoadMode::Initial,
                                      server ? TagType::Server : TagType::Client,
                                      outcome_of(outcome_kind, error_text, status, has_content_type, content_type)));
}

// The job number ties this call to its page_finish. Unlike load_finish, page_finish returns
// nothing, so a page has no further step for the caller to follow.
JsStep page_begin(unsigned job) { return to_js(engine().page_begin(job)); }

void page_finish(unsigned job, int outcome_kind, const std::string& error_text, unsigned status, bool has_content_type,
                 const std::string& content_type) {
    engine().page_finish(job, outcome_of(outcome_kind, error_text, status, has_content_type, content_type));
}

// Starts a poll and returns the tick number that poll_next, poll_apply and poll_end take. Paths
// are drawn from poll_next one at a time, each answer goes to poll_apply, and poll_end closes the
// tick with a list for JS.
unsigned poll_begin() { return engine().poll_begin(); }

// The next request's path, or "" when the tick has no more.
std::string poll_next(unsigned tick) { return engine().poll_next(tick).value_or(""); }

bool poll_apply(unsigned tick, int outcome_kind, const std::string& error_text, unsigned status, bool has_content_type,
                const std::string& content_type) {
    return engine().poll_apply(tick,
                               outcome_of(outcome_kind, error_text, status, has_content_type, content_type));
}

emscripten::val poll_end(unsigned tick) { return js_array(engine().poll_end(tick)); }

void reload_failed(const std::string& panel_id, const std::string& message) {
    engine().reload_failed(panel_id, message);
}

unsigned suggested_refresh_ms(const std::string& panel_id) { return engine().suggested_refresh_ms(panel_id); }

double behind_live_ms(const std::string& panel_id) { return engine().behind_live_ms(panel_id); }

void on_mouse_down(const std::string& panel_id, double mouse_x, bool shift_key) {
    engine().on_mouse_down(panel_id, mouse_x, shift_key);
}

std::string on_mouse_move(const std::string& panel_id, double mouse_x) {
    return engine().on_mouse_move(panel_id, mouse_x);
}

emscripten::val on_mouse_up(const std::string& panel_id) { return js_array(engine().on_mouse_up(panel_id)); }

void on_mouse_leave(const std::string& panel_id) { engine().on_mouse_leave(panel_id); }

emscripten::val on_wheel(const std::string& panel_id, double delta_y, double mouse_x, bool shift_key) {
    return js_array(engine().on_wheel(panel_id, delta_y, mouse_x, shift_key));
}

bool on_double_click(const std::string& panel_id, bool shift_key) {
    return engine().on_double_click(panel_id, shift_key);
}

bool attach_overlay(const std::string& panel_id, int handle) {
    // An overlay needs a real canvas, so 0 is refused before a WebCanvas is built; in
    // register_panel the same 0 is accepted.
    if (handle == 0) return false;
    return engine().attach_overlay(panel_id, std::make_unique<WebCanvas>(handle));
}

int episode_count(const std::string& panel_id) { return engine().episode_count(panel_id); }

// {kind: 0 moved, 1 paging, 2 none; jobs: [job ids]}
emscripten::val view_step_js(Engine::ViewStep step);

emscripten::val episode_step(const std::string& panel_id, int direction, bool continuing) {
    return view_step_js(engine().episode_step(panel_id, direction, continuing));
}

std::string hovered_episode(const std::string& panel_id) { return engine().hovered_episode(panel_id); }

bool select_range(const std::string& panel_id, double x0, double x1, bool every_panel) {
    return engine().select_range(panel_id, x0, x1, every_panel);
}

void clear_range(const std::string& panel_id) { engine().clear_range(panel_id); }

std::string range_stats(const std::string& panel_id) { return engine().range_stats(panel_id); }

// The current time is an argument, so this binding reads no clock of its own.
std::string update_stale(const std::string& panel_id, double now_ms, bool listed) {
    return engine().update_stale(panel_id, now_ms, listed);
}

emscripten::val view_step_js(Engine::ViewStep step) {
    emscripten::val out = emscripten::val::object();
    // The enumerator's number crosses to JS, so the order of the kinds in Engine::ViewStep is part
    // of the contract. jobs is set even when it is empty, so JS can loop over it without a check.
    out.set("kind", static_cast<int>(step.kind));
    out.set("jobs", js_array(step.jobs));
    return out;
}

std::string view_state(const std::string& panel_id) { return engine().view_state(panel_id); }

// The sequence comes as decimal text: JS numbers lose sequences beyond 2^53.
emscripten::val restore_view(const std::string& panel_id, const std::string& first_sequence, unsigned size) {
    std::uint64_t seq = 0;
    const auto [end, ec] = std::from_chars(first_sequence.data(), first_sequence.data() + first_sequence.size(), seq);
    // Both checks are needed: "12x" parses as 12 without an error but stops at the x, while an
    // empty text, a sign or a value of 2^64 and up sets ec. Such input gives a default ViewStep
    // and does not reach the engine. 9007199254740993 (2^53 + 1) arrives exact, where a JS number
    // would round it to 9007199254740992.
    if (ec != std::errc() || end != first_sequence.data() + first_sequence.size()) return view_step_js({});
    return view_step_js(engine().restore_view(panel_id, seq, size));
}

// embind turns the returned text into a JS string, so a large export is held twice for a moment.
std::string export_csv(const std::string& panel_id, bool whole_buffer) {
    return engine().export_csv(panel_id, whole_buffer);
}

void redraw_panel(const std::string& panel_id) { engine().redraw_panel(panel_id); }

void resize_panel(const std::string& panel_id, unsigned width, unsigned height, double width_css, double height_css) {
    engine().resize_panel(panel_id, width, height, width_css, height_css);
}

void set_canvas_theme(const std::string& colors_json) { engine().set_canvas_theme(colors_json); }

void set_series_theme(const std::string& mode) { engine().set_series_theme(mode); }

}  // namespace
}  // namespace brenvik::engine::web

// Registration runs while the module starts up, before JS can call any of these names. The quoted
// strings are what JS sees, so changing one breaks its callers, while a C++ function can be
// renamed freely.
EMSCRIPTEN_BINDINGS(brenvik_engine) {
    using namespace brenvik::engine::web;
    namespace em = emscripten;
    // As a value object, a JsStep reaches JS as a plain object with these three fields, with
    // nothing to delete() afterwards. A new member stays invisible to JS until it gets a field
    // here.
    em::value_object<JsStep>("JsStep")
        .field("kind", &JsStep::kind)
        .field("text", &JsStep::text)
        .field("server", &JsStep::server);
    em::function("register_panel", &register_panel);
    em::function("unregister_panel", &unregister_panel);
    em::function("toggle_attribute", &toggle_attribute);
    em::function("get_attributes", &get_attributes);
    // Must be called, and the view filled, before load_finish, page_finish or poll_apply when the
    // outcome has a body.
    em::function("body_buffer", &body_buffer);
    em::function("load_begin", &load_begin);
    em::function("load_finish", &load_finish);
    em::function("page_begin", &page_begin);
    em::function("page_finish", &page_finish);
    em::function("poll_begin", &poll_begin);
    em::function("poll_next", &poll_next);
    em::function("poll_apply", &poll_apply);
    em::function("poll_end", &poll_end);
    em::function("reload_failed", &reload_failed);
    em::function("suggested_refresh_ms", &suggested_refresh_ms);
    em::function("behind_live_ms", &behind_live_ms);
    em::function("on_mouse_down", &on_mouse_down);
    em::function("on_mouse_move", &on_mouse_move);
    em::function("on_mouse_up", &on_mouse_up);
    em::function("on_mouse_leave", &on_mouse_leave);
    em::function("on_wheel", &on_wheel);
    em::function("on_double_click", &on_double_click);
    em::function("attach_overlay", &attach_overlay);
    em::function("episode_count", &episode_count);
    em::function("episode_step", &episode_step);
    em::function("hovered_episode", &hovered_episode);
    em::function("select_range", &select_range);
    em::function("clear_range", &clear_range);
    em::function("range_stats", &range_stats);
    em::function("update_stale", &update_stale);
    em::function("view_state", &view_state);
    em::function("restore_view", &restore_view);
    em::function("export_csv", &export_csv);
    em::function("redraw_panel", &redraw_panel);
    em::function("resize_panel", &resize_panel);
    em::function("set_canvas_theme", &set_canvas_theme);
    em::function("set_series_theme", &set_series_theme);
}
