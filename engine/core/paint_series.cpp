#include "engine/core/paint_series.hpp"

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

// The plot's pixel columns over the visible records: which column each record falls in
// (every series shares the times, so this is found once per frame) and where each column
// is drawn.
class Columns {
public:
    Columns(const FrameGeometry& g, const double* times, double device_pixel_ratio) {
        const Layout& lay = g.layout;
        const auto n = static_cast<std::size_t>(std::max(1.0, std::round(lay.plot_width)));
        double span = std::fmax(g.time_span, 1e-9);
        if (std::isnan(g.time_span)) span = 1e-9;
        const double scale = static_cast<double>(n) / span;
        of_record_.resize(g.shown());
        for (std::size_t r = 0; r < of_record_.size(); ++r) {
            const double c = std::floor((times[r] - g.x_first) * scale);
            of_record_[r] = c >= 0.0 ? static_cast<std::uint32_t>(std::min(c, static_cast<double>(n - 1))) : 0U;
        }
        // NOTE: bars are snapped to the device-pixel grid. Chromium's software rasteriser
        // antialiases a path of hundreds of full-height bars at fractional x about a hundred
        // times slower than the same bars on pixel boundaries; the shift is under half a pixel.
        const double dpr = device_pixel_ratio > 0.0 ? device_pixel_ratio : 1.0;
        x_.resize(n);
        for (std::size_t c = 0; c < n; ++c) {
            const double x = MARGIN_LEFT_CSS + lay.plot_width * (span * (static_cast<double>(c) + 0.5) / n) / g.x_divisor;
            x_[c] = (std::round(x * dpr - dpr / 2.0) + dpr / 2.0) / dpr;
        }
    }

    std::size_t count() const { return x_.size(); }
    double x(std::size_t c) const { return x_[c]; }

    // One series' visible values into `bins`: each column's least, greatest and sum.
    void bin(const double* values, std::vector<PixelColumn>& bins) const {
        std::fill(bins.begin(), bins.end(), PixelColumn{0.0, 0.0, 0.0, 0});
        for (std::size_t r = 0; r < of_record_.size(); ++r) {
            const double v = values[r];
            if (!std::isfinite(v)) continue;
            PixelColumn& c = bins[of_record_[r]];
            if (c.count == 0) {
                c.min = c.max = v;
            } else {
                c.min = std::min(c.min, v);
                c.max = std::max(c.max, v);
            }
            c.sum += v;
            ++c.count;
        }
    }

private:
    std::vector<std::uint32_t> of_record_;
    std::vector<double> x_;
};

// A 1 px bar from each column's least to its greatest value.
void paint_ranges(Pen& pen, const FrameGeometry& g, const AxisMap& m, const Columns& columns,
                  const std::vector<PixelColumn>& bins) {
    DrawingSurface& s = pen.surface();
    pen.width(1.0);
    pen.cap(LineCap::Butt);
    s.begin_path();
    for (std::size_t c = 0; c < columns.count(); ++c) {
        if (bins[c].count == 0) continue;
        s.move_to(columns.x(c), g.y_of(m, bins[c].min));
        s.line_to(columns.x(c), g.y_of(m, bins[c].max));
    }
    s.stroke();
}

// The columns' means as one 1.5 px line; a column without records leaves a gap.
void paint_means(Pen& pen, const FrameGeometry& g, const AxisMap& m, const Columns& columns,
                 const std::vector<PixelColumn>& bins) {
    DrawingSurface& s = pen.surface();
    pen.width(1.5);
    pen.join(LineJoin::Round);
    s.begin_path();
    bool open = false;
    for (std::size_t c = 0; c < columns.count(); ++c) {
        if (bins[c].count == 0) {
            open = false;
            continue;
        }
        const double y = g.y_of(m, bins[c].sum / bins[c].count);
        if (open) {
            s.line_to(columns.x(c), y);
        } else {
            s.move_to(columns.x(c), y);
            open = true;
        }
    }
    s.stroke();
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
    const VisibleRange& vr = g.range;
    const auto table = attributes_of(p.tag_type);
    const Columns columns(g, p.buffer.time_s.data() + vr.start, device_pixel_ratio);
    std::vector<PixelColumn> bins(columns.count());
    for (std::size_t a = 0; a < table.size(); ++a) {
        if (!drawn(p, a, vr)) continue;
        columns.bin(p.buffer.values[a].data() + vr.start, bins);
        const AxisMap& m = g.axis(table[a].side);
        pen.stroke(table[a].color(mode));
        paint_ranges(pen, g, m, columns, bins);
        paint_means(pen, g, m, columns, bins);
    }
}

}  // namespace brenvik::engine
