// Linked only into the benchmark build of the module: fills a panel with synthetic rate
// points and shows all of them, a state the page reaches only through paging and zoom.

#include "engine_instance.hpp"

#include <emscripten/bind.h>

#include <cmath>
#include <string>

namespace brenvik::engine::web {
namespace {

bool bench_fill(const std::string& panel_id, unsigned count) {
    return engine().edit_panel(panel_id, [count](Panel& p) {
        RateBuffer b;
        b.kind = p.tag_type;
        b.reserve(count);
        const std::size_t columns = attributes_of(p.tag_type).size();
        for (unsigned i = 0; i < count; ++i) {
            b.time_s.push_back(1'700'000'000.0 + i);
            b.sequence.push_back(i + 1);
            b.timestamp.emplace_back("2023-11-14T22:13:20Z");
            for (std::size_t a = 0; a < columns; ++a) {
                const double base = a < RTT_ATTRIBUTES && p.tag_type == TagType::Client ? 2e7 + 1e6 * a : 50.0 + 5 * a;
                b.values[a].push_back(base * (1.0 + 0.3 * std::sin(i * 0.01 + a) + 0.1 * std::sin(i * 0.37 * (a + 1))));
            }
        }
        p.buffer = std::move(b);
        p.viewport_seq_start = 1;
        p.viewport_size = count;
        p.seq_min = 1;
        p.seq_max = count;
        p.global_seq_min = 1;
        p.global_seq_max = count;
        p.at_live = true;
        p.at_oldest = true;
        p.active = (AttributeSet{1} << columns) - 1;
    });
}

}  // namespace
}  // namespace brenvik::engine::web

EMSCRIPTEN_BINDINGS(brenvik_bench) { emscripten::function("bench_fill", &brenvik::engine::web::bench_fill); }
