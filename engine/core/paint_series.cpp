#include "paint_series.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace brenvik::engine {
namespace {

struct PixelColumn {
    double min;
    double max;
    double sum;
    std::uint32_t count;
};

// A column that does not cover the visible records is left out rather than read past.
bool drawn(const Panel& p, std::size_t attr, const VisibleRange& vr) {
    return (p.active >> attr & 1U) && p.buffer.values[attr].size() >= vr.end;
}

}  // namespace

void paint_series_lines(Pen& pen, const FrameGeometry& g, const Panel& p, SeriesMode mode) {
    DrawingSurface& s = pen.surface();
    const VisibleRange& vr = g.range;
    const auto table = attributes_of(p.tag_type);
    const double* times = p.buffer.time_s.data();
    const bool markers = g.shown() <= MARKER_LIMIT;
    pen.width(1.5);
    pen.join(LineJoin::Round);
    for (std::size_t a = 0; a < table.size(); ++a) {
        if (!drawn(p, a, vr)) continue;
        const AxisMap& m = g.axis(table[a].side);
        const double* col = p.buffer.values[a].data();
        const std::string_view color = table[a].color(mode);
        pen.stroke(color);
        s.begin_path();
        s.move_to(g.x_of(times[vr.start]), g.y_of(m, col[vr.start]));
        for (std::size_t r = vr.start + 1; r < vr.end; ++r) s.line_to(g.x_of(times[r]), g.y_of(m, col[r]));
        s.stroke();
        if (!markers) continue;
        pen.fill(color);
        s.begin_path();
        for (std::size_t r = vr.start; r < vr.end; ++r) s.circle(g.x_of(times[r]), g.y_of(m, col[r]), 2.0);
        s.fill();
    }
}

void paint_series_decimated(Pen& pen, const FrameGeometry& g, const Panel& p, SeriesMode mode,
                            double device_pixel_ratio) {
    DrawingSurface& s = pen.surface();
    const VisibleRange& vr = g.range;
    const Layout& lay = g.layout;
    const auto table = attributes_of(p.tag_type);
    const std::size_t shown = g.shown();
    const double* times = p.buffer.time_s.data();

    const auto columns = static_cast<std::size_t>(std::max(1.0, std::round(lay.plot_width)));
    double span = std::fmax(g.time_span, 1e-9);
    if (std::isnan(g.time_span)) span = 1e-9;
    std::vector<PixelColumn> cols(columns);
    // Every series shares the times, so each record's column is found once.
    std::vector<std::uint32_t> column_of(shown);
    const double scale = static_cast<double>(columns) / span;
    for (std::size_t r = 0; r < shown; ++r) {
        const double c = std::floor((times[vr.start + r] - g.x_first) * scale);
        column_of[r] = c >= 0.0 ? static_cast<std::uint32_t>(std::min(c, static_cast<double>(columns - 1))) : 0U;
    }
    // NOTE: bars are snapped to the device-pixel grid. Chromium's software rasteriser
    // antialiases a path of hundreds of full-height bars at fractional x about a hundred
    // times slower than the same bars on pixel boundaries; the shift is under half a pixel.
    const double dpr = device_pixel_ratio > 0.0 ? device_pixel_ratio : 1.0;
    std::vector<double> column_x(columns);
    for (std::size_t c = 0; c < columns; ++c) {
        const double x =
            MARGIN_LEFT_CSS + lay.plot_width * (span * (static_cast<double>(c) + 0.5) / columns) / g.x_divisor;
        column_x[c] = (std::round(x * dpr - dpr / 2.0) + dpr / 2.0) / dpr;
    }

    for (std::size_t a = 0; a < table.size(); ++a) {
        if (!drawn(p, a, vr)) continue;
        const AxisMap& m = g.axis(table[a].side);
        const double* col = p.buffer.values[a].data() + vr.start;
        std::fill(cols.begin(), cols.end(), PixelColumn{0.0, 0.0, 0.0, 0});
        for (std::size_t r = 0; r < shown; ++r) {
            const double v = col[r];
            if (!std::isfinite(v)) continue;
            PixelColumn& c = cols[column_of[r]];
            if (c.count == 0) {
                c.min = c.max = v;
            } else {
                c.min = std::min(c.min, v);
                c.max = std::max(c.max, v);
            }
            c.sum += v;
            ++c.count;
        }

        pen.stroke(table[a].color(mode));
        pen.width(1.0);
        pen.cap(LineCap::Butt);
        s.begin_path();
        for (std::size_t c = 0; c < columns; ++c) {
            if (cols[c].count == 0) continue;
            s.move_to(column_x[c], g.y_of(m, cols[c].min));
            s.line_to(column_x[c], g.y_of(m, cols[c].max));
        }
        s.stroke();

        pen.width(1.5);
        pen.join(LineJoin::Round);
        s.begin_path();
        bool open = false;
        for (std::size_t c = 0; c < columns; ++c) {
            if (cols[c].count == 0) {
                open = false;  // a gap stays a gap
                continue;
            }
            const double y = g.y_of(m, cols[c].sum / cols[c].count);
            if (open) {
                s.line_to(column_x[c], y);
            } else {
                s.move_to(column_x[c], y);
                open = true;
            }
        }
        s.stroke();
    }
}

}  // namespace brenvik::engine
