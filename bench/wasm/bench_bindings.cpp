// Linked only into the benchmark build of the module: installs synthetic panel states the
// page reaches only through loads, paging and zoom, and times engine steps from inside
// the module, where no string crosses from JS during the timed span.

#include "bench/synthetic_panel.hpp"
#include "common/json_reader.hpp"
#include "engine/core/episodes.hpp"
#include "engine/core/series_answer.hpp"
#include "engine/web/engine_instance.hpp"
#include "engine/web/exchange.hpp"

#include <emscripten/emscripten.h>

#include <string>

namespace brenvik::engine::web {
namespace {

namespace synth = brenvik::bench;

// The other way in: a buffer of the module's memory that JS writes the body into
// (TextEncoder.encodeInto), with no per-byte JS loop. The view lasts until the next
// allocation.
std::string& body_buffer() {
    static std::string buffer;
    return buffer;
}

}  // namespace
}  // namespace brenvik::engine::web

using namespace brenvik::engine;
using namespace brenvik::engine::web;
namespace synth = brenvik::bench;

// Text arguments arrive as byte lengths (exchange.hpp), in the order they are named.
extern "C" {

// All `count` records in view, pinned at the first: the draw benchmark's state.
EMSCRIPTEN_KEEPALIVE int brenvik_bench_fill(unsigned id_len, unsigned count) {
    synth::FillSpec spec;
    spec.count = count;
    spec.view_start = 0;
    spec.view_size = count;
    return engine().edit_panel(InTexts().next(id_len), [&spec](Panel& p) { synth::fill_panel(p, spec); });
}

// The pan benchmark's panel (synth::PAN_FILL).
EMSCRIPTEN_KEEPALIVE int brenvik_bench_fill_pan(unsigned id_len) {
    return engine().edit_panel(InTexts().next(id_len), [](Panel& p) { synth::fill_panel(p, synth::PAN_FILL); });
}

// A freshly loaded panel following the live edge, which the next poll answer continues.
EMSCRIPTEN_KEEPALIVE int brenvik_bench_fill_live(unsigned id_len) {
    return engine().edit_panel(InTexts().next(id_len), [](Panel& p) { synth::fill_panel(p, synth::LIVE_FILL); });
}

// The draw benchmark's state with `episodes` evenly spread error episodes.
EMSCRIPTEN_KEEPALIVE int brenvik_bench_fill_episodes(unsigned id_len, unsigned count, unsigned episodes) {
    synth::FillSpec spec;
    spec.count = count;
    spec.view_start = 0;
    spec.view_size = count;
    return engine().edit_panel(InTexts().next(id_len), [&](Panel& p) {
        synth::fill_panel(p, spec);
        synth::add_error_bursts(p, episodes);
    });
}

// Milliseconds per episode search over the panel's buffer, as the overlay's first frame
// after a change of the buffer runs it; negative for an unknown panel.
EMSCRIPTEN_KEEPALIVE double brenvik_bench_episodes_ms(unsigned id_len, unsigned repeats) {
    const Panel* p = engine().find_panel(InTexts().next(id_len));
    if (p == nullptr || repeats == 0) return -1.0;
    std::size_t found = 0;
    const double start = emscripten_get_now();
    for (unsigned i = 0; i < repeats; ++i) found += find_episodes(p->buffer, p->oldest_boundary).size();
    const double ms = (emscripten_get_now() - start) / repeats;
    return found > 0 ? ms : -1.0;
}

EMSCRIPTEN_KEEPALIVE int brenvik_bench_live_tag(unsigned i) { return answer_text(synth::series_tag(i)); }
EMSCRIPTEN_KEEPALIVE int brenvik_bench_live_answer() { return answer_text(synth::live_poll_answer()); }
EMSCRIPTEN_KEEPALIVE unsigned brenvik_bench_fnv1a32(unsigned bytes_len) {
    return synth::fnv1a32(InTexts().next(bytes_len));
}
// Takes a body the way poll_apply's text arguments come, for timing that copy alone.
EMSCRIPTEN_KEEPALIVE unsigned brenvik_bench_body_size(unsigned body_len) {
    return static_cast<unsigned>(InTexts().next(body_len).size());
}

EMSCRIPTEN_KEEPALIVE char* brenvik_bench_body_view(unsigned size) {
    body_buffer().resize(size);
    return body_buffer().data();
}
EMSCRIPTEN_KEEPALIVE unsigned brenvik_bench_body_view_fnv1a32() { return synth::fnv1a32(body_buffer()); }

// Milliseconds per read as the result (negative when the body does not read); the
// answer's series and rows in the words.
EMSCRIPTEN_KEEPALIVE double brenvik_bench_read_series(unsigned body_len, unsigned repeats) {
    const std::string_view body = InTexts().next(body_len);
    OutValues& v = new_answer();
    v.words = {0, 0};
    {
        const auto answer = brenvik::json::read<SeriesEnvelope>(body);
        if (!answer) return -1.0;
        v.words[0] = static_cast<std::uint32_t>(answer->series.size());
        for (const SeriesEntry& e : answer->series) v.words[1] += static_cast<std::uint32_t>(e.rows());
    }
    bool ok = true;
    const double t0 = emscripten_get_now();
    for (unsigned i = 0; i < repeats; ++i) ok = static_cast<bool>(brenvik::json::read<SeriesEnvelope>(body)) && ok;
    const double dt = emscripten_get_now() - t0;
    return ok && repeats > 0 ? dt / repeats : -1.0;
}

// One poll_apply with a 200 answer; negative when the engine refused it.
EMSCRIPTEN_KEEPALIVE double brenvik_bench_poll_apply(unsigned tick, unsigned body_len) {
    HttpOutcome outcome;
    outcome.status = 200;
    outcome.content_type = "application/json";
    outcome.body = InTexts().next(body_len);
    const double t0 = emscripten_get_now();
    const bool applied = engine().poll_apply(tick, outcome);
    const double dt = emscripten_get_now() - t0;
    return applied ? dt : -1.0;
}

// What a benchmark checks after its operations: 1 when the panel exists; then the words
// hold the buffer's size, the view's size and at_live, the numbers seq_max and the view's
// start (0 for absent), the text the live cursor.
EMSCRIPTEN_KEEPALIVE int brenvik_bench_panel_state(unsigned id_len) {
    const Panel* p = engine().find_panel(InTexts().next(id_len));
    OutValues& v = new_answer();
    if (p == nullptr) return 0;
    v.words = {static_cast<std::uint32_t>(p->buffer.size()), p->viewport_size, p->at_live ? 1U : 0U};
    v.numbers = {static_cast<double>(p->seq_max.value_or(0)), static_cast<double>(p->viewport_seq_start.value_or(0))};
    v.text = p->live_cursor.value_or("");
    return 1;
}

}
