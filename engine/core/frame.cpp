/*
 * Works out which rows of a panel are on view and how their times and values map to the axes.
 * visible_range picks the rows, time_geometry adds the time span, and frame_geometry adds a value
 * axis for each side that has an active attribute. Each step builds on the one before, so the axes
 * cover exactly the rows on view. The panel is only read, and the result is a plain value for the
 * caller.
 */
#include "engine/core/frame.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brenvik::engine {
namespace {

// Data range, widened when flat, padded by a tenth, never below 0.
AxisMap axis_map(const Panel& p, Side side, const VisibleRange& vr) {
    const auto table = attributes_of(p.tag_type);
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (std::size_t a = 0; a < table.size(); ++a) {
        if (table[a].side != side || !(p.active >> a & 1U)) continue;
        // A column that is absent or shorter than the view is left out, since the loop below reads
        // up to the view's end.
        if (a >= p.buffer.values.size() || p.buffer.values[a].size() < vr.end) continue;
        const double* col = p.buffer.values[a].data();
        for (std::size_t r = vr.start; r < vr.end; ++r) {
            const double v = col[r];
            // NaN fails both comparisons and so never enters the range.
            if (v < lo) lo = v;
            if (v > hi) hi = v;
        }
    }
    if (lo > hi) {  // no value, or only NaN
        lo = 0.0;
        hi = 1.0;
    }
    if (lo == hi) {
        // A flat value of 5 becomes 4 to 6 and, with the padding, 3.8 to 6.2. A flat 0 becomes -1
        // to 1, and its low end is then raised to 0.
        lo = std::max(lo, 0.0) - 1.0;
        hi = hi + 1.0;
    }
    double range = hi - lo;
    // Infinite values make the difference NaN; the same reason stands behind the two later NaN
    // tests.
    if (std::isnan(range)) range = 1.0;
    const double pad = std::fmax(range, 1.0) * 0.1;
    AxisMap m;
    m.low = std::fmax(lo - pad, 0.0);
    if (std::isnan(m.low)) m.low = 0.0;
    m.high = hi + pad;
    // At least 1, so that the span can be divided by.
    m.span = std::fmax(m.high - m.low, 1.0);
    if (std::isnan(m.high - m.low)) m.span = 1.0;
    return m;
}

}  // namespace

VisibleRange visible_range(const Panel& p) {
    const std::size_t len = p.buffer.size();
    VisibleRange vr;
    vr.visible_count = std::min<std::size_t>(p.viewport_size, len);
    if (p.viewport_seq_start) {
        // A start sequence that the buffer lacks moves to the next record it holds. A late start
        // shows fewer rows and is not pulled back: 100 records, 40 wanted and a start at row 80
        // give rows 80 to 99.
        vr.start = std::min(p.buffer.lower_bound(*p.viewport_seq_start), len);
        vr.end = std::min(vr.start + vr.visible_count, len);
    } else {
        vr.start = len - vr.visible_count;
        vr.end = len;
    }
    return vr;
}

FrameGeometry time_geometry(const Panel& p, const Layout& layout) {
    FrameGeometry g;
    g.layout = layout;
    g.range = visible_range(p);
    if (g.shown() > 0) {
        g.x_first = p.buffer.time_s[g.range.start];
        g.x_last = p.buffer.time_s[g.range.end - 1];
    }
    g.time_span = g.x_last - g.x_first;
    // A single record or an empty view has a time span of 0; the floor of 1 keeps divisions by it
    // defined.
    g.x_divisor = g.time_span > 1.0 ? g.time_span : 1.0;
    return g;
}

FrameGeometry frame_geometry(const Panel& p, const Layout& layout) {
    FrameGeometry g = time_geometry(p, layout);

    const auto table = attributes_of(p.tag_type);
    for (std::size_t a = 0; a < table.size(); ++a) {
        if (!(p.active >> a & 1U)) continue;
        (table[a].side == Side::Left ? g.left_used : g.right_used) = true;
    }
    // Runs after both flags are known; a side without an active attribute is not scanned and keeps
    // its default axis.
    if (g.left_used) g.left = axis_map(p, Side::Left, g.range);
    if (g.right_used) g.right = axis_map(p, Side::Right, g.range);
    return g;
}

}  // namespace brenvik::engine
