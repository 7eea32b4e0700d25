// Linked only into the benchmark build of the module: installs synthetic panel states the
// page reaches only through loads, paging and zoom, and times engine steps from inside
// the module, where no string crosses from JS during the timed span.

#include "engine_instance.hpp"

#include "bench/synthetic_panel.hpp"
#include "common/json_reader.hpp"
#include "engine/core/episodes.hpp"
#include "engine/core/series_answer.hpp"

#include <emscripten/bind.h>
#include <emscripten/emscripten.h>
#include <emscripten/val.h>

#include <string>

namespace brenvik::engine::web {
namespace {

namespace synth = brenvik::bench;

// All `count` records in view, pinned at the first: the draw benchmark's state.
bool bench_fill(const std::string& panel_id, unsigned count) {
    synth::FillSpec spec;
    spec.count = count;
    spec.view_start = 0;
    spec.view_size = count;
    return engine().edit_panel(panel_id, [&spec](Panel& p) { synth::fill_panel(p, spec); });
}

// The pan benchmark's panel (synth::PAN_FILL).
bool bench_fill_pan(const std::string& panel_id) {
    return engine().edit_panel(panel_id, [](Panel& p) { synth::fill_panel(p, synth::PAN_FILL); });
}

// A freshly loaded panel following the live edge, which the next poll answer continues.
bool bench_fill_live(const std::string& panel_id) {
    return engine().edit_panel(panel_id, [](Panel& p) { synth::fill_panel(p, synth::LIVE_FILL); });
}

// The draw benchmark's state with `episodes` evenly spread error episodes.
bool bench_fill_episodes(const std::string& panel_id, unsigned count, unsigned episodes) {
    synth::FillSpec spec;
    spec.count = count;
    spec.view_start = 0;
    spec.view_size = count;
    return engine().edit_panel(panel_id, [&](Panel& p) {
        synth::fill_panel(p, spec);
        synth::add_error_bursts(p, episodes);
    });
}

// Milliseconds per episode search over the panel's buffer, as the overlay's first frame
// after a change of the buffer runs it; negative for an unknown panel.
double bench_episodes_ms(const std::string& panel_id, unsigned repeats) {
    const Panel* p = engine().find_panel(panel_id);
    if (p == nullptr || repeats == 0) return -1.0;
    std::size_t found = 0;
    const double start = emscripten_get_now();
    for (unsigned i = 0; i < repeats; ++i) found += find_episodes(p->buffer, p->oldest_boundary).size();
    const double ms = (emscripten_get_now() - start) / repeats;
    return found > 0 ? ms : -1.0;
}

std::string bench_live_tag(unsigned i) { return synth::series_tag(i); }
std::string bench_live_answer() { return synth::live_poll_answer(); }
unsigned bench_fnv1a32(const std::string& bytes) { return synth::fnv1a32(bytes); }
// Takes a body the way poll_apply's binding does, for timing that copy alone.
unsigned bench_body_size(const std::string& body) { return static_cast<unsigned>(body.size()); }

// The other way in: a buffer of the module's memory that JS writes the body into
// (TextEncoder.encodeInto), with no per-byte JS loop. The view lasts until the next
// allocation.
std::string& body_buffer() {
    static std::string buffer;
    return buffer;
}
emscripten::val bench_body_view(unsigned size) {
    body_buffer().resize(size);
    return emscripten::val(emscripten::typed_memory_view(size, reinterpret_cast<std::uint8_t*>(body_buffer().data())));
}
unsigned bench_body_view_fnv1a32() { return synth::fnv1a32(body_buffer()); }

struct ReadTiming {
    double ms = -1.0;  // per read; negative when the body does not read
    unsigned series = 0;
    unsigned rows = 0;
};

ReadTiming bench_read_series(const std::string& body, unsigned repeats) {
    ReadTiming out;
    {
        const auto answer = json::read<SeriesEnvelope>(body);
        if (!answer) return out;
        out.series = static_cast<unsigned>(answer->series.size());
        for (const SeriesEntry& e : answer->series) out.rows += static_cast<unsigned>(e.rows());
    }
    bool ok = true;
    const double t0 = emscripten_get_now();
    for (unsigned i = 0; i < repeats; ++i) ok = static_cast<bool>(json::read<SeriesEnvelope>(body)) && ok;
    const double dt = emscripten_get_now() - t0;
    if (ok && repeats > 0) out.ms = dt / repeats;
    return out;
}

// One poll_apply with a 200 answer; negative when the engine refused it.
double bench_poll_apply(unsigned tick, const std::string& body) {
    HttpOutcome outcome;
    outcome.status = 200;
    outcome.content_type = "application/json";
    outcome.body = body;
    const double t0 = emscripten_get_now();
    const bool applied = engine().poll_apply(tick, outcome);
    const double dt = emscripten_get_now() - t0;
    return applied ? dt : -1.0;
}

// What a benchmark checks after its operations: sizes and sequences (0 for absent).
struct PanelState {
    bool found = false;
    unsigned buffer = 0;
    double seq_max = 0;
    double view_start = 0;
    unsigned view_size = 0;
    bool at_live = false;
    std::string live_cursor;
};

PanelState bench_panel_state(const std::string& panel_id) {
    PanelState s;
    const Panel* p = engine().find_panel(panel_id);
    if (p == nullptr) return s;
    s.found = true;
    s.buffer = static_cast<unsigned>(p->buffer.size());
    s.seq_max = static_cast<double>(p->seq_max.value_or(0));
    s.view_start = static_cast<double>(p->viewport_seq_start.value_or(0));
    s.view_size = p->viewport_size;
    s.at_live = p->at_live;
    s.live_cursor = p->live_cursor.value_or("");
    return s;
}

}  // namespace
}  // namespace brenvik::engine::web

EMSCRIPTEN_BINDINGS(brenvik_bench) {
    using namespace brenvik::engine::web;
    namespace em = emscripten;
    em::value_object<ReadTiming>("ReadTiming")
        .field("ms", &ReadTiming::ms)
        .field("series", &ReadTiming::series)
        .field("rows", &ReadTiming::rows);
    em::value_object<PanelState>("PanelState")
        .field("found", &PanelState::found)
        .field("buffer", &PanelState::buffer)
        .field("seq_max", &PanelState::seq_max)
        .field("view_start", &PanelState::view_start)
        .field("view_size", &PanelState::view_size)
        .field("at_live", &PanelState::at_live)
        .field("live_cursor", &PanelState::live_cursor);
    em::function("bench_fill", &bench_fill);
    em::function("bench_fill_pan", &bench_fill_pan);
    em::function("bench_fill_live", &bench_fill_live);
    em::function("bench_fill_episodes", &bench_fill_episodes);
    em::function("bench_episodes_ms", &bench_episodes_ms);
    em::function("bench_live_tag", &bench_live_tag);
    em::function("bench_live_answer", &bench_live_answer);
    em::function("bench_fnv1a32", &bench_fnv1a32);
    em::function("bench_body_size", &bench_body_size);
    em::function("bench_body_view", &bench_body_view);
    em::function("bench_body_view_fnv1a32", &bench_body_view_fnv1a32);
    em::function("bench_read_series", &bench_read_series);
    em::function("bench_poll_apply", &bench_poll_apply);
    em::function("bench_panel_state", &bench_panel_state);
}
