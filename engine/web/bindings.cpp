// The module's C exports: one page-wide engine, its browser host, and the raw operations
// the loader half (loader.js) wraps. Raw names stay private to the loader; texts and
// lists cross as exchange.hpp describes.

#include "engine/web/canvas_surface.hpp"
#include "engine/web/engine_instance.hpp"
#include "engine/web/exchange.hpp"
#include "engine/web/js_imports.hpp"

#include "engine/core/engine.hpp"

#include <charconv>
#include <memory>
#include <string>

namespace brenvik::engine::web {
namespace {

// Owns one canvas handle on behalf of the engine. The destructor gives the handle back, so copying
// is deleted: a copy would release the same handle twice.
class WebCanvas final : public PanelCanvas {
public:
    explicit WebCanvas(int handle) : handle_(handle), surface_(handle) {}
    ~WebCanvas() override { brenvik_canvas_release(handle_); }
    WebCanvas(const WebCanvas&) = delete;
    WebCanvas& operator=(const WebCanvas&) = delete;

    DrawingSurface& surface() override { return surface_; }
    std::optional<CssSize> client_size() override {
        double out[2] = {0.0, 0.0};
        // The imported call fills out with width and height and returns 0 when it has no size to
        // give, which the engine sees as nullopt and not as a 0 by 0 canvas.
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

// A load or page step: its kind is the call's result (0 done, 1 failed: the text is the
// message, 2 fetch: the text is the path); words[0] is 1 for a server tag.
int step_answer(LoadStep step) {
    // The step is taken by value so that its text can be moved into the answer. Only the text is
    // moved from, so type and kind can still be read afterwards.
    OutValues& v = new_answer();
    v.text = std::move(step.text);
    v.words.push_back(step.type == TagType::Server ? 1 : 0);
    return static_cast<int>(step.kind);
}

// A response body enters the module as bytes: the loader copies them into this buffer
// right before the step that reads them. Handing it over as a JS string instead costs a
// per-character encoding loop, 10 ms for a 2.7 MB series answer.
std::string& incoming_body() {
    static std::string body;
    return body;
}

// outcome_kind: 0 transport failure (error_text), 1 response whose body could not be read
// (error_text), 2 response with body, the body being what brenvik_body_buffer received last.
HttpOutcome outcome_of(int outcome_kind, std::string_view error_text, unsigned status, bool has_content_type,
                       std::string_view content_type) {
    // The status is copied for each outcome_kind, even a transport failure, so error_text is what
    // tells a failed request from an answered one.
    HttpOutcome outcome;
    if (outcome_kind == 0) outcome.transport_error = error_text;
    outcome.status = status;
    if (has_content_type) outcome.content_type = content_type;
    if (outcome_kind == 1) outcome.read_error = error_text;
    // Moving avoids a second copy of a large body. A moved-from string has unspecified contents,
    // so it is also cleared; otherwise a later step that brings no body could pick up remains of
    // this one.
    outcome.body = std::move(incoming_body());
    incoming_body().clear();
    return outcome;
}

// Any number other than 1 means Initial. Both load calls decode their mode here, so a number means
// the same in each.
LoadMode load_mode(int mode) { return mode == 1 ? LoadMode::Resync : LoadMode::Initial; }

// {kind: 0 moved, 1 paging, 2 none} as the result, the jobs in the words.
int view_step_answer(const Engine::ViewStep& step) {
    // The return value of answer_ids is dropped on purpose: the caller gets the step's kind as the
    // result and finds the job ids in the answer's words. A paging step returns 1 with its jobs
    // listed there.
    answer_ids(step.jobs);
    return static_cast<int>(step.kind);
}

}  // namespace
}  // namespace brenvik::engine::web

using namespace brenvik::engine;
using namespace brenvik::engine::web;

// Text arguments arrive as byte lengths (exchange.hpp), in the order they are named.
extern "C" {

// Each text is taken in a statement of its own because next() hands them out in sequence and C++
// does not fix the order in which call arguments are evaluated. Two next() calls inside one
// argument list could swap id and type.
EMSCRIPTEN_KEEPALIVE int brenvik_register_panel(unsigned id_len, int handle, unsigned type_len, unsigned tag_len) {
    InTexts in;
    const auto id = in.next(id_len);
    const auto type = in.next(type_len);
    const auto tag = in.next(tag_len);
    std::unique_ptr<PanelCanvas> canvas;
    // Handle 0 stands for no canvas: the engine then receives a null pointer, and no WebCanvas
    // exists that would later release handle 0.
    if (handle != 0) canvas = std::make_unique<WebCanvas>(handle);
    return engine().register_panel(id, std::move(canvas), type, tag);
}

EMSCRIPTEN_KEEPALIVE int brenvik_unregister_panel(unsigned id_len) {
    return engine().unregister_panel(InTexts().next(id_len));
}

// The id is read first, in its own statement; the attribute can be read inside the call because it
// is the only next() left there.
EMSCRIPTEN_KEEPALIVE int brenvik_toggle_attribute(unsigned id_len, unsigned attr_len) {
    InTexts in;
    const auto id = in.next(id_len);
    return engine().toggle_attribute(id, in.next(attr_len));
}

EMSCRIPTEN_KEEPALIVE int brenvik_get_attributes(unsigned type_len) {
    return answer_text(engine().get_attributes(InTexts().next(type_len)));
}

// Resizes the shared body string to exactly size bytes and returns where to write them. The
// pointer holds only until the next call here or until outcome_of moves the string away, so it
// must be fetched anew for each body, and the body written before the finish or apply call that
// consumes it.
EMSCRIPTEN_KEEPALIVE char* brenvik_body_buffer(unsigned size) {
    incoming_body().resize(size);
    return incoming_body().data();
}

// Starts a load and answers in the form of step_answer. On result 2 the caller fetches the path in
// the text and reports the response through brenvik_load_finish.
EMSCRIPTEN_KEEPALIVE int brenvik_load_begin(unsigned id_len, int mode) {
    return step_answer(engine().load_begin(InTexts().next(id_len), load_mode(mode)));
}

// Passes the response to a load's request on to the engine. The server flag uses the same encoding
// that step_answer writes to words[0], 1 for a server tag, and the answer has the same form as
// that of brenvik_load_begin.
EMSCRIPTEN_KEEPALIVE int brenvik_load_finish(unsigned id_len, int mode, int server, int outcome_kind,
                                             unsigned error_len, unsigned status, int has_content_type,
                                             unsigned content_type_len) {
    InTexts in;
    const auto id = in.next(id_len);
    const auto error_text = in.next(error_len);
    const auto content_type = in.next(content_type_len);
    return step_answer(engine().load_finish(id, load_mode(mode), server ? TagType::Server : TagType::Client,
                                            outcome_of(outcome_kind, error_text, status, has_content_type,
                                                       content_type)));
}

// The job is an id such as view_step_answer lists in the words. The answer is a step as for a
// load, with the path in its text when there is something to fetch.
EMSCRIPTEN_KEEPALIVE int brenvik_page_begin(unsigned job) { return step_answer(engine().page_begin(job)); }

// Unlike brenvik_load_finish this answers nothing, so the caller learns of no failure from it.
EMSCRIPTEN_KEEPALIVE void brenvik_page_finish(unsigned job, int outcome_kind, unsigned error_len, unsigned status,
                                              int has_content_type, unsigned content_type_len) {
    InTexts in;
    const auto error_text = in.next(error_len);
    const auto content_type = in.next(content_type_len);
    engine().page_finish(job, outcome_of(outcome_kind, error_text, status, has_content_type, content_type));
}

// Returns the tick number that ties a poll together: it is passed to brenvik_poll_next for each
// path, to brenvik_poll_apply with each response, and to brenvik_poll_end.
EMSCRIPTEN_KEEPALIVE unsigned brenvik_poll_begin() { return engine().poll_begin(); }

// The next request's path, or "" when the tick has no more.
EMSCRIPTEN_KEEPALIVE int brenvik_poll_next(unsigned tick) {
    return answer_text(engine().poll_next(tick).value_or(""));
}

// Consumes the body buffer, so with several requests in one tick each body must be written and
// applied before the next one is written. The result is nonzero when the engine took the response.
EMSCRIPTEN_KEEPALIVE int brenvik_poll_apply(unsigned tick, int outcome_kind, unsigned error_len, unsigned status,
                                            int has_content_type, unsigned content_type_len) {
    InTexts in;
    const auto error_text = in.next(error_len);
    const auto content_type = in.next(content_type_len);
    return engine().poll_apply(tick, outcome_of(outcome_kind, error_text, status, has_content_type, content_type));
}

// Closes the tick and answers with a list of texts, not a single one, so the loader has to read it
// as a list.
EMSCRIPTEN_KEEPALIVE int brenvik_poll_end(unsigned tick) { return answer_texts(engine().poll_end(tick)); }

EMSCRIPTEN_KEEPALIVE void brenvik_reload_failed(unsigned id_len, unsigned message_len) {
    InTexts in;
    const auto id = in.next(id_len);
    engine().reload_failed(id, in.next(message_len));
}

EMSCRIPTEN_KEEPALIVE unsigned brenvik_suggested_refresh_ms(unsigned id_len) {
    return engine().suggested_refresh_ms(InTexts().next(id_len));
}

EMSCRIPTEN_KEEPALIVE double brenvik_behind_live_ms(unsigned id_len) {
    return engine().behind_live_ms(InTexts().next(id_len));
}

// Flags cross the C boundary as int; here and in the calls below any nonzero value counts as true.
EMSCRIPTEN_KEEPALIVE void brenvik_on_mouse_down(unsigned id_len, double mouse_x, int shift_key) {
    engine().on_mouse_down(InTexts().next(id_len), mouse_x, shift_key != 0);
}

EMSCRIPTEN_KEEPALIVE int brenvik_on_mouse_move(unsigned id_len, double mouse_x) {
    return answer_text(engine().on_mouse_move(InTexts().next(id_len), mouse_x));
}

// Answers with a list of ids, as brenvik_on_wheel does, while brenvik_on_mouse_move answers with a
// text.
EMSCRIPTEN_KEEPALIVE int brenvik_on_mouse_up(unsigned id_len) {
    return answer_ids(engine().on_mouse_up(InTexts().next(id_len)));
}

EMSCRIPTEN_KEEPALIVE void brenvik_on_mouse_leave(unsigned id_len) { engine().on_mouse_leave(InTexts().next(id_len)); }

EMSCRIPTEN_KEEPALIVE int brenvik_on_wheel(unsigned id_len, double delta_y, double mouse_x, int shift_key) {
    return answer_ids(engine().on_wheel(InTexts().next(id_len), delta_y, mouse_x, shift_key != 0));
}

EMSCRIPTEN_KEEPALIVE int brenvik_on_double_click(unsigned id_len, int shift_key) {
    return engine().on_double_click(InTexts().next(id_len), shift_key != 0);
}

// A zero handle is refused with 0 before any WebCanvas is made. Otherwise ownership of the handle
// passes to the engine with the canvas, whatever attach_overlay returns.
EMSCRIPTEN_KEEPALIVE int brenvik_attach_overlay(unsigned id_len, int handle) {
    const auto id = InTexts().next(id_len);
    if (handle == 0) return 0;
    return engine().attach_overlay(id, std::make_unique<WebCanvas>(handle));
}

EMSCRIPTEN_KEEPALIVE int brenvik_episode_count(unsigned id_len) {
    return engine().episode_count(InTexts().next(id_len));
}

// Answers as brenvik_restore_view does: the kind of step is the result and the jobs are in the
// words.
EMSCRIPTEN_KEEPALIVE int brenvik_episode_step(unsigned id_len, int direction, int continuing) {
    return view_step_answer(engine().episode_step(InTexts().next(id_len), direction, continuing != 0));
}

EMSCRIPTEN_KEEPALIVE int brenvik_hovered_episode(unsigned id_len) {
    return answer_text(engine().hovered_episode(InTexts().next(id_len)));
}

EMSCRIPTEN_KEEPALIVE int brenvik_select_range(unsigned id_len, double x0, double x1, int every_panel) {
    return engine().select_range(InTexts().next(id_len), x0, x1, every_panel != 0);
}

EMSCRIPTEN_KEEPALIVE void brenvik_clear_range(unsigned id_len) { engine().clear_range(InTexts().next(id_len)); }

EMSCRIPTEN_KEEPALIVE int brenvik_range_stats(unsigned id_len) {
    return answer_text(engine().range_stats(InTexts().next(id_len)));
}

EMSCRIPTEN_KEEPALIVE int brenvik_update_stale(unsigned id_len, double now_ms, int listed) {
    return answer_text(engine().update_stale(InTexts().next(id_len), now_ms, listed != 0));
}

EMSCRIPTEN_KEEPALIVE int brenvik_view_state(unsigned id_len) {
    return answer_text(engine().view_state(InTexts().next(id_len)));
}

// The sequence comes as decimal text: JS numbers lose sequences beyond 2^53.
EMSCRIPTEN_KEEPALIVE int brenvik_restore_view(unsigned id_len, unsigned sequence_len, unsigned size) {
    InTexts in;
    const auto id = in.next(id_len);
    const auto text = in.next(sequence_len);
    std::uint64_t seq = 0;
    // Parses by pointer range, since a string_view need not end in NUL. 9007199254740993 arrives
    // intact here, where a JS number would have become 9007199254740992.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seq);
    // The whole text must be one number that fits in 64 bits: an empty text, "-5", "12x" and an
    // overflowing value all end here with a default ViewStep, and the engine is not asked to move
    // the view.
    if (ec != std::errc() || end != text.data() + text.size()) return view_step_answer({});
    return view_step_answer(engine().restore_view(id, seq, size));
}

EMSCRIPTEN_KEEPALIVE int brenvik_export_csv(unsigned id_len, int whole_buffer) {
    return answer_text(engine().export_csv(InTexts().next(id_len), whole_buffer != 0));
}

EMSCRIPTEN_KEEPALIVE void brenvik_redraw_panel(unsigned id_len) { engine().redraw_panel(InTexts().next(id_len)); }

// The pixel size is whole and the CSS size may be fractional; both are passed on as given, and
// neither is derived from the other here.
EMSCRIPTEN_KEEPALIVE void brenvik_resize_panel(unsigned id_len, unsigned width, unsigned height, double width_css,
                                               double height_css) {
    engine().resize_panel(InTexts().next(id_len), width, height, width_css, height_css);
}

EMSCRIPTEN_KEEPALIVE void brenvik_set_canvas_theme(unsigned json_len) {
    engine().set_canvas_theme(InTexts().next(json_len));
}

EMSCRIPTEN_KEEPALIVE void brenvik_set_series_theme(unsigned mode_len) {
    engine().set_series_theme(InTexts().next(mode_len));
}

}
