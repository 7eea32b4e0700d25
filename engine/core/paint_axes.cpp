/*
 * Strokes and labels the lines around and behind the plot, working in CSS pixels from the layout
 * and scales of the given FrameGeometry. The three painters are independent of each other: each
 * sets the pen state it needs before it draws. Both value axes run through one routine, with their
 * differences gathered in a small struct beforehand. The grid and the time axis walk the same tick
 * list but apply different limits at the plot's edges.
 */
#include "engine/core/paint_axes.hpp"

#include "engine/core/format.hpp"

#include <string>

namespace brenvik::engine {
namespace {

// How the left and right value axes differ; everything else they share.
struct ValueAxisLook {
    // A view, not a copy: the look is meant to live only as long as the paint call that made it.
    std::string_view color;
    double line_x;
    double label_x;
    TextAlign label_align;
    std::string (*label)(double value);
    std::string_view unit;
    double unit_x;
    TextAlign unit_align;
};

// Only the left side depends on the tag type: client tags get milliseconds there, server tags
// packets per second. The right side shows packets per second for both.
ValueAxisLook value_axis_look(Side side, TagType type, const Layout& lay, const CanvasTheme& theme, SeriesMode mode) {
    if (side == Side::Left) {
        const bool client = type == TagType::Client;
        // The first table entry names the left axis's colour.
        return {attributes_of(type)[0].axis_color(mode), MARGIN_LEFT_CSS, MARGIN_LEFT_CSS - 8.0, TextAlign::Right,
                client ? &format_ms : &format_rate_label, client ? "ms" : "pps", 64.0, TextAlign::Left};
    }
    return {theme.edge, lay.right, lay.right + 8.0, TextAlign::Left, &format_rate_label, "pps", lay.right - 4.0,
            TextAlign::Right};
}

}  // namespace

void paint_grid(Pen& pen, const FrameGeometry& g, const std::vector<Tick>& ticks, const CanvasTheme& theme) {
    DrawingSurface& s = pen.surface();
    const Layout& lay = g.layout;
    pen.stroke(theme.grid);
    pen.width(0.5);
    s.begin_path();
    for (int k = 0; k <= 5; ++k) {
        // k = 0 lies on the plot's bottom edge and k = 5 on its top, so the lines need no axis
        // scale.
        const double y = lay.bottom - lay.plot_height * (k / 5.0);
        s.move_to(MARGIN_LEFT_CSS, y);
        s.line_to(lay.right, y);
    }
    s.stroke();

    // Ordinary ticks in one path, then the midnight ones in theirs.
    for (const bool midnight : {false, true}) {
        bool any = false;
        for (const Tick& t : ticks) {
            const double x = g.x_of(t.time_s);
            // Keeps vertical lines half a pixel clear of both edges, where the axis lines run.
            if (t.midnight != midnight || x < MARGIN_LEFT_CSS + 0.5 || x > lay.right - 0.5) continue;
            // The path is opened by the first tick that qualifies, so a pass without one changes
            // no style and strokes nothing.
            if (!any) {
                pen.stroke(midnight ? theme.crosshair : theme.grid);
                pen.width(midnight ? 0.75 : 0.5);
                s.begin_path();
                any = true;
            }
            s.move_to(x, MARGIN_TOP_CSS);
            s.line_to(x, lay.bottom);
        }
        if (any) s.stroke();
    }
}

void paint_value_axis(Pen& pen, const FrameGeometry& g, Side side, TagType type, const CanvasTheme& theme,
                      SeriesMode mode) {
    DrawingSurface& s = pen.surface();
    const ValueAxisLook look = value_axis_look(side, type, g.layout, theme, mode);
    const AxisMap& m = g.axis(side);
    pen.fill(look.color);
    pen.font(FONT_LABEL);
    pen.align(look.label_align);
    pen.baseline(TextBaseline::Middle);
    for (int k = 0; k <= 5; ++k) {
        // Splits the axis range into fifths: low 0 and span 50 give 0, 10, 20, 30, 40 and 50.
        const double v = m.low + m.span * k / 5.0;
        s.fill_text(look.label(v), look.label_x, g.y_of(m, v));
    }
    pen.font(FONT_UNIT);
    pen.align(look.unit_align);
    // Still uses the Middle baseline set for the labels, so the unit is centred on y = 12.
    s.fill_text(look.unit, look.unit_x, 12.0);
    pen.stroke(look.color);
    pen.width(1.0);
    s.begin_path();
    s.move_to(look.line_x, MARGIN_TOP_CSS);
    s.line_to(look.line_x, g.layout.bottom);
    s.stroke();
}

void paint_time_axis(Pen& pen, const FrameGeometry& g, const std::vector<Tick>& ticks, const CanvasTheme& theme) {
    DrawingSurface& s = pen.surface();
    const Layout& lay = g.layout;
    pen.stroke(theme.crosshair);
    pen.width(1.0);
    s.begin_path();
    s.move_to(MARGIN_LEFT_CSS, lay.bottom);
    s.line_to(lay.right, lay.bottom);
    s.stroke();

    // One pixel more generous than the plot, unlike the grid: a tick exactly on an edge gets its
    // mark and label but no grid line.
    auto shown = [&](double x) { return x >= MARGIN_LEFT_CSS - 1.0 && x <= lay.right + 1.0; };
    bool any = false;
    for (const Tick& t : ticks) {
        const double x = g.x_of(t.time_s);
        if (!shown(x)) continue;
        if (!any) {
            pen.stroke(theme.axis);
            s.begin_path();
            any = true;
        }
        s.move_to(x, lay.bottom);
        s.line_to(x, lay.bottom + 4.0);
    }
    // Nothing was opened, so there is no path to stroke and no label to write.
    if (!any) return;
    s.stroke();
    pen.align(TextAlign::Center);
    pen.baseline(TextBaseline::Top);
    // Time labels first, date labels after: two font and colour changes, not two per tick.
    pen.fill(theme.axis);
    pen.font(FONT_TIME);
    for (const Tick& t : ticks) {
        const double x = g.x_of(t.time_s);
        if (shown(x)) s.fill_text(t.label, x, lay.bottom + 6.0);
    }
    for (const Tick& t : ticks) {
        const double x = g.x_of(t.time_s);
        // Ticks without a date text are passed over; the others get it 15 px below their time
        // label.
        if (!shown(x) || t.date.empty()) continue;
        pen.fill(theme.dim);
        pen.font(FONT_DATE);
        s.fill_text(t.date, x, lay.bottom + 21.0);
    }
}

}  // namespace brenvik::engine
