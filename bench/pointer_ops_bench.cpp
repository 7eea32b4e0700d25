// Runs N pointer operations on the pan benchmark's panel (12 series, 100,000 records in
// view) into a drawing surface that keeps nothing, for bench/pointer_instructions, which
// counts their instructions with cachegrind:
//   pointer_ops_bench pan N          on_mouse_down, then N on_mouse_move pan steps
//   pointer_ops_bench pan-redraw N   the same, each step followed by a plain redraw
//   pointer_ops_bench zoom N         N on_wheel zooms, out and in by turns
//   pointer_ops_bench zoom-redraw N  the same, each zoom followed by a plain redraw
// The "-redraw" runs minus the plain ones give the redraw of exactly the views the
// operations drew, whatever their visible counts.
#include "bench/null_surface.hpp"
#include "bench/synthetic_panel.hpp"
#include "engine/core/engine.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

using namespace brenvik::engine;
namespace bench = brenvik::bench;

int usage() {
    std::fprintf(stderr, "usage: pointer_ops_bench pan|pan-redraw|zoom|zoom-redraw N\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return usage();
    const std::string_view op = argv[1];
    const long n = std::strtol(argv[2], nullptr, 10);
    const bool pan = op == "pan" || op == "pan-redraw";
    const bool zoom = op == "zoom" || op == "zoom-redraw";
    if ((!pan && !zoom) || n < 0) return usage();
    const bool redraw = op.ends_with("-redraw");

    bench::QuietHost host;
    Engine engine(host);
    bench::NullSurface surface;
    const std::string id = "bench";
    if (!engine.register_panel(id, std::make_unique<bench::NullCanvas>(surface, CssSize{bench::PAN_CANVAS_WIDTH, bench::PAN_CANVAS_HEIGHT}), "client", "bench") ||
        !engine.edit_panel(id, [](Panel& p) { bench::fill_panel(p, bench::PAN_FILL); })) {
        std::fprintf(stderr, "setting up the panel failed\n");
        return 1;
    }
    if (pan) engine.on_mouse_down(id, bench::PAN_START_X, false);
    for (long i = 1; i <= n; ++i) {
        if (pan) {
            engine.on_mouse_move(id, bench::pan_x(static_cast<std::size_t>(i)));
        } else {
            // One trackpad-sized wheel step (factor 1.5^0.2), out and in by turns.
            engine.on_wheel(id, i % 2 ? 20.0 : -20.0, bench::PAN_START_X, false);
        }
        if (redraw) engine.redraw_panel(id);
    }
    // The view after the last operation and the calls drawn: a run that changed nothing shows here.
    const Panel* p = engine.find_panel(id);
    std::printf("view_start=%llu view_size=%u buffer=%zu calls=%zu\n",
                static_cast<unsigned long long>(p->viewport_seq_start.value_or(0)), p->viewport_size, p->buffer.size(),
                surface.calls);
    return 0;
}
