/*
 * Draws translucent marks for a panel's episodes and selected time range, plus a short text note,
 * onto a surface of their own. Each call starts from a cleared canvas and takes its geometry from
 * the panel, so nothing carries over between calls. The order sets what covers what: episode bands
 * first, then the range, then the note. Row numbers and times become x positions through the same
 * FrameGeometry, and both kinds of band are cut to the plot's sides.
 */
#include "engine/core/paint_incidents.hpp"

#include "engine/core/format.hpp"
#include "engine/core/frame.hpp"

#include <algorithm>
#include <cmath>

namespace brenvik::engine {
namespace {

constexpr double RANGE_ALPHA = 0.14;
constexpr double NOTE_PAD_CSS = 6.0;
constexpr double NOTE_HEIGHT_CSS = 20.0;
// The label font's advance, generous: the surface cannot measure text.
constexpr double NOTE_CHAR_CSS = 6.6;

// -1 marks a character that is no hex digit; with_alpha relies on it to refuse a colour.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The x of `row`, or of the nearest visible row when it lies outside the view.
double x_of_row(const FrameGeometry& g, const RateBuffer& b, std::size_t row) {
    // The clamp needs at least one visible row, which the overlay checks through shown() before
    // any episode is painted. With rows 100 to 199 in view, an episode from 50 to 120 starts at
    // the x of row 100.
    return g.x_of(b.time_s[std::clamp(row, g.range.start, g.range.end - 1)]);
}

void paint_band(Pen& pen, const FrameGeometry& g, double x0, double x1, std::string_view fill) {
    const double left = MARGIN_LEFT_CSS;
    const double right = g.layout.right;
    // Widens around the middle: a single record at x = 200 becomes 198.5 to 201.5. This comes
    // before the cut to the plot, so a band at the very edge may end up narrower than the minimum.
    if (x1 - x0 < MIN_BAND_CSS) {
        const double mid = (x0 + x1) / 2.0;
        x0 = mid - MIN_BAND_CSS / 2.0;
        x1 = mid + MIN_BAND_CSS / 2.0;
    }
    x0 = std::max(x0, left);
    x1 = std::min(x1, right);
    // Written as a negation so that a NaN position also ends here instead of reaching the surface.
    if (!(x1 > x0)) return;
    pen.fill(fill);
    pen.surface().fill_rect(x0, MARGIN_TOP_CSS, x1 - x0, g.layout.plot_height);
}

void paint_episodes(Pen& pen, const FrameGeometry& g, const Panel& p, const std::vector<Episode>& episodes,
                    SeriesMode mode) {
    const auto table = attributes_of(p.tag_type);
    // The first episode that reaches into the view: episodes lie in buffer order.
    auto it = std::partition_point(episodes.begin(), episodes.end(),
                                   [&](const Episode& e) { return e.last_row < g.range.start; });
    // Stops at the first episode that begins past the view; like the search above, this depends on
    // the episodes being in row order.
    for (; it != episodes.end() && it->first_row < g.range.end; ++it) {
        // The index is into the table of this panel's tag type, so the episodes must have been
        // found for the same type.
        const std::string_view color = table[it->worst_attribute].color(mode);
        paint_band(pen, g, x_of_row(g, p.buffer, it->first_row), x_of_row(g, p.buffer, it->last_row),
                   with_alpha(color, it->outage ? OUTAGE_ALPHA : EPISODE_ALPHA));
    }
}

void paint_range(Pen& pen, const FrameGeometry& g, const TimeSpan& span, const CanvasTheme& theme) {
    const double x0 = std::max(g.x_of(span.from_s), MARGIN_LEFT_CSS);
    const double x1 = std::min(g.x_of(span.to_s), g.layout.right);
    // A span wholly outside the plot has its ends swapped by the cut and is dropped. Equal ends
    // pass, so a selection of a single instant still shows its border lines.
    if (!(x1 >= x0)) return;
    pen.fill(with_alpha(theme.axis, RANGE_ALPHA));
    DrawingSurface& s = pen.surface();
    s.fill_rect(x0, MARGIN_TOP_CSS, x1 - x0, g.layout.plot_height);
    pen.fill(theme.axis);
    s.fill_rect(x0, MARGIN_TOP_CSS, 1.0, g.layout.plot_height);
    // Drawn one pixel inwards, so that the right border stays within the range.
    s.fill_rect(x1 - 1.0, MARGIN_TOP_CSS, 1.0, g.layout.plot_height);
}

void paint_note(Pen& pen, std::string_view note, const CanvasTheme& theme) {
    const double x = MARGIN_LEFT_CSS + 8.0;
    const double y = MARGIN_TOP_CSS + 8.0;
    // Ten characters give 10 * 6.6 + 12 = 78 px. size() counts bytes, so multi-byte characters
    // make the box wider than its text.
    const double width = static_cast<double>(note.size()) * NOTE_CHAR_CSS + 2.0 * NOTE_PAD_CSS;
    pen.fill(with_alpha(theme.bg, 0.9));
    pen.surface().fill_rect(x, y, width, NOTE_HEIGHT_CSS);
    pen.fill(theme.fetching);
    pen.surface().fill_rect(x, y, 3.0, NOTE_HEIGHT_CSS);
    pen.fill(theme.axis);
    pen.font(FONT_LABEL);
    pen.align(TextAlign::Left);
    pen.baseline(TextBaseline::Middle);
    pen.surface().fill_text(note, x + NOTE_PAD_CSS, y + NOTE_HEIGHT_CSS / 2.0);
}

}  // namespace

std::string with_alpha(std::string_view color, double alpha) {
    // Only the seven-character form is converted; a short "#abc" or a named colour passes through
    // and keeps its own opacity.
    if (color.size() != 7 || color[0] != '#') return std::string(color);
    int rgb[3];
    for (int i = 0; i < 3; ++i) {
        const int hi = hex_digit(color[1 + 2 * i]);
        const int lo = hex_digit(color[2 + 2 * i]);
        if (hi < 0 || lo < 0) return std::string(color);
        // "#1a2b3c" gives 26, 43 and 60.
        rgb[i] = hi * 16 + lo;
    }
    return "rgba(" + std::to_string(rgb[0]) + "," + std::to_string(rgb[1]) + "," + std::to_string(rgb[2]) + "," +
           fixed(alpha, 2) + ")";
}

// Every path out must pass end_frame(), the early return included, to match begin_frame().
void draw_incident_overlay(DrawingSurface& surface, const Panel& p, const std::vector<Episode>& episodes,
                           double width_css, double height_css, const FrameStyle& style) {
    Pen pen(surface);
    surface.begin_frame();
    const double dpr = style.device_pixel_ratio;
    // From here on coordinates are CSS pixels, whatever the device's pixel ratio.
    surface.set_transform(dpr, 0.0, 0.0, dpr, 0.0, 0.0);
    // Comes before the early return, so bands from an earlier frame vanish even when there is
    // nothing new to draw.
    surface.clear_rect(0.0, 0.0, width_css, height_css);
    const Layout lay = Layout::of_canvas(width_css, height_css);
    // The frame below draws nothing on a canvas this small or a view this empty.
    if (!(height_css >= 50.0) || !(width_css >= 100.0) || p.buffer.empty() || !(lay.plot_width > 0.0) ||
        !(lay.plot_height > 0.0)) {
        surface.end_frame();
        return;
    }
    const FrameGeometry g = time_geometry(p, lay);
    if (g.shown() > 0) {
        paint_episodes(pen, g, p, episodes, style.mode);
        if (p.incidents.range) paint_range(pen, g, *p.incidents.range, style.theme);
    }
    // Outside the test for visible rows: the note appears even when no row is in view.
    if (!p.incidents.stale_note.empty()) paint_note(pen, p.incidents.stale_note, style.theme);
    surface.end_frame();
}

}  // namespace brenvik::engine
