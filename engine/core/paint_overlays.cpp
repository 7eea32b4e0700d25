/*
 * Draws the marks that lie over a panel's plot: labelled dashed lines at the ends of the data, and
 * the hover line with a dot on each active series. Both painters place themselves by rows of the
 * panel's buffer and draw only when the row concerned is inside the visible range. They share the
 * dashed line helper, which strokes with whatever colour and width the pen holds, so these are set
 * before it is called.
 */
#include "engine/core/paint_overlays.hpp"

#include <algorithm>

namespace brenvik::engine {
namespace {

// Fixed segments of 4 px every 7 px, so dashes never depend on setLineDash state.
void dashed_vertical(DrawingSurface& s, double x, double bottom) {
    s.begin_path();
    for (double y = MARGIN_TOP_CSS; y < bottom; y += 7.0) {
        s.move_to(x, y);
        // The last dash is cut at the plot's bottom rather than running into the time axis.
        s.line_to(x, std::min(y + 4.0, bottom));
    }
    s.stroke();
}

}  // namespace

void paint_edge_markers(Pen& pen, const FrameGeometry& g, const Panel& p, const CanvasTheme& theme) {
    const Layout& lay = g.layout;
    const RateBuffer& buf = p.buffer;
    // On a plot under 8 px wide the clamp interval is empty; the marker then sits at 64.
    auto marker_x = [&](double x) { return std::max(64.0, std::min(x, lay.right - 4.0)); };
    auto marker = [&](double x, std::string_view text, bool label_right_of_line) {
        pen.stroke(theme.crosshair);
        pen.width(1.0);
        dashed_vertical(pen.surface(), x, lay.bottom);
        pen.font(FONT_SMALL);
        pen.baseline(TextBaseline::Bottom);
        pen.fill(theme.dim);
        pen.align(label_right_of_line ? TextAlign::Left : TextAlign::Right);
        pen.surface().fill_text(text, label_right_of_line ? x + 5.0 : x - 5.0, lay.bottom - 4.0);
    };
    // The panel's flag alone is not enough: the first row must be in view too, and likewise the
    // last row for "live". Call with at least one row in the buffer.
    if (g.range.start == 0 && p.at_oldest) marker(marker_x(g.x_of(buf.time_s[0])), "oldest", true);
    if (p.at_live && g.range.end == buf.size()) marker(marker_x(g.x_of(buf.time_s[buf.size() - 1])), "live", false);
}

void paint_hover(Pen& pen, const FrameGeometry& g, const Panel& p, const CanvasTheme& theme, SeriesMode mode) {
    // The index may point at a row that has since left the view; then nothing is drawn.
    if (!p.hover_index || *p.hover_index < g.range.start || *p.hover_index >= g.range.end) return;
    DrawingSurface& s = pen.surface();
    const std::size_t h = *p.hover_index;
    const double x = g.x_of(p.buffer.time_s[h]);
    pen.stroke(theme.crosshair);
    pen.width(1.0);
    dashed_vertical(s, x, g.layout.bottom);
    const auto table = attributes_of(p.tag_type);
    for (std::size_t a = 0; a < table.size(); ++a) {
        // Bit a of `active` stands for table entry a: a value of 5 draws entries 0 and 2.
        if (!(p.active >> a & 1U)) continue;
        pen.fill(table[a].color(mode));
        pen.stroke(theme.bg);
        pen.width(1.5);
        s.begin_path();
        // Each dot uses its own attribute's axis, so equal values on different sides may sit at
        // different heights.
        s.circle(x, g.y_of(g.axis(table[a].side), p.buffer.value(a, h)), 4.0);
        s.fill();
        s.stroke();
    }
}

}  // namespace brenvik::engine
