/*
 * Paints a complete frame from a panel's state and answers which record the mouse is over and what
 * its tooltip holds. draw_graph works out geometry, ticks and status text first, then paints from
 * back to front, so later painters cover earlier ones. hover_pick turns a mouse position into a
 * record index through the same margin constants and time scale it measures distances with, and
 * tooltip_json turns a record index into text. The panel is only read, and nothing is kept between
 * calls.
 */
#include "engine/core/render.hpp"

#include "engine/core/format.hpp"
#include "engine/core/paint_axes.hpp"
#include "engine/core/paint_overlays.hpp"
#include "engine/core/paint_series.hpp"
#include "engine/core/status_line.hpp"
#include "engine/core/time_ticks.hpp"

#include "common/json_writer.hpp"

#include <cmath>
#include <limits>
#include <vector>

namespace brenvik::engine {

void draw_graph(DrawingSurface& surface, const Panel& p, double width_css, double height_css,
                const FrameStyle& style) {
    const CanvasTheme& theme = style.theme;
    Pen pen(surface);
    surface.begin_frame();
    const double dpr = style.device_pixel_ratio;
    // From here on coordinates are CSS pixels: at a ratio of 2, x = 100 lands on device pixel 200.
    // The background fill below relies on this to cover the canvas.
    surface.set_transform(dpr, 0.0, 0.0, dpr, 0.0, 0.0);
    pen.fill(theme.bg);
    surface.fill_rect(0.0, 0.0, width_css, height_css);

    const Layout lay = Layout::of_canvas(width_css, height_css);
    // The comparisons are negated so that a NaN size also stops here. The background is already
    // painted, so an empty or tiny panel shows a plain canvas, and end_frame still closes the
    // frame begun above.
    if (!(height_css >= 50.0) || !(width_css >= 100.0) || p.buffer.empty() || !(lay.plot_width > 0.0) ||
        !(lay.plot_height > 0.0)) {
        surface.end_frame();
        return;
    }

    // Geometry, ticks and the status text are settled before anything is painted.
    const FrameGeometry g = frame_geometry(p, lay);
    const std::vector<Tick> ticks = time_ticks(g.x_first, g.x_last, lay.plot_width);
    const StatusLine status = status_line(p, g.range);

    paint_grid(pen, g, ticks, theme);
    if (g.left_used) paint_value_axis(pen, g, Side::Left, p.tag_type, theme, style.mode);
    if (g.right_used) paint_value_axis(pen, g, Side::Right, p.tag_type, theme, style.mode);
    paint_time_axis(pen, g, ticks, theme);
    paint_status_line(pen, lay, status, theme);

    // With fewer than two records shown, the axes and the status line are still painted, but no
    // series, markers or hover.
    if (g.shown() >= 2) {
        // Up to one record per CSS pixel of plot width is drawn as plain lines: on an 800 pixel
        // plot, 800 records take this branch and 801 the decimated one.
        if (static_cast<double>(g.shown()) <= lay.plot_width) {
            paint_series_lines(pen, g, p, style.mode);
        } else {
            paint_series_decimated(pen, g, p, style.mode, dpr);
        }
        paint_edge_markers(pen, g, p, theme);
        paint_hover(pen, g, p, theme, style.mode);
    }
    surface.end_frame();
}

std::optional<std::size_t> hover_pick(const Panel& p, double width_css, double mouse_x_css) {
    const double plot_width = width_css - MARGIN_LEFT_CSS - MARGIN_RIGHT_CSS;
    // Both plot edges count as inside. A NaN position, or a canvas too narrow to leave any plot
    // width, fails the test and picks nothing.
    if (!(mouse_x_css >= MARGIN_LEFT_CSS) || !(mouse_x_css <= MARGIN_LEFT_CSS + plot_width)) return std::nullopt;
    const VisibleRange vr = visible_range(p);
    if (vr.end <= vr.start) return std::nullopt;
    const double* times = p.buffer.time_s.data();
    const double x_first = times[vr.start];
    const double span = times[vr.end - 1] - x_first;
    // Spans of one second or less divide by 1, so a single record, whose span is 0, sits at the
    // left margin instead of producing NaN.
    const double divisor = span > 1.0 ? span : 1.0;
    auto distance = [&](std::size_t r) {
        return std::fabs(MARGIN_LEFT_CSS + plot_width * (times[r] - x_first) / divisor - mouse_x_css);
    };
    // First index in [lo, hi) for which `before` is false. Ascending times make x and so
    // each predicate below monotonic; on other data the search still ends inside [lo, hi].
    auto partition = [](std::size_t lo, std::size_t hi, auto before) {
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (before(mid)) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        return lo;
    };

    // Records left of the mouse come first and their distance only shrinks towards it;
    // from the first record at or right of the mouse it only grows.
    const std::size_t right = partition(vr.start, vr.end, [&](std::size_t r) {
        return MARGIN_LEFT_CSS + plot_width * (times[r] - x_first) / divisor < mouse_x_css;
    });
    std::size_t best = vr.start;
    // Starting from infinity with a strict comparison, a NaN distance never wins, and if no
    // candidate does, the first visible record is returned.
    double best_d = std::numeric_limits<double>::infinity();
    auto consider = [&](std::size_t r) {
        const double d = distance(r);
        if (d < best_d) {
            best_d = d;
            best = r;
        }
    };
    if (right > vr.start) {
        // Duplicate times, or distances that round alike, share the minimum: the earliest wins.
        const double d_left = distance(right - 1);
        // With records at x = 10, 20 and 20 and the mouse at 24, right is 3 and d_left is 4, so
        // the search over distances 14, 4 finds index 1, the earlier twin.
        consider(partition(vr.start, right - 1, [&](std::size_t r) { return distance(r) > d_left; }));
    }
    // Considered after the left candidate, so at equal distance the earlier record stays.
    if (right < vr.end) consider(right);
    return best;
}

std::string tooltip_json(const Panel& p, std::size_t index, SeriesMode mode) {
    std::string out = "[{\"timestamp\":";
    json::append_escaped(out, index < p.buffer.timestamp.size() ? p.buffer.timestamp[index] : std::string_view());
    out += "}, ";
    const auto table = attributes_of(p.tag_type);
    bool first = true;
    for (std::size_t a = 0; a < table.size(); ++a) {
        // Bit a of the active mask stands for attribute a of the kind's table, the same index the
        // value lookup and the colour use.
        if (!(p.active >> a & 1U)) continue;
        if (!first) out += ',';
        first = false;
        // An index past the buffer reads as 0.0 here and as an empty timestamp above, so a stale
        // index does not read out of bounds.
        const double v = p.buffer.value(a, index);
        const std::string value = is_rtt(p.tag_type, a) ? format_ms(v) : fixed(v, 1) + " pps";
        out += "{\"name\":";
        json::append_escaped(out, table[a].name);
        out += ",\"value\":";
        json::append_escaped(out, value);
        out += ",\"color\":";
        json::append_escaped(out, table[a].color(mode));
        out += '}';
    }
    out += ']';
    return out;
}

}  // namespace brenvik::engine
