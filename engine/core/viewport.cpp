/*
 * Turns pointer gestures into a new start and size for a panel's window of records. Both kinds of
 * pan reduce to a signed record count, which move_view applies to the gesture's anchor and not to
 * the current view, so a caller passes the travel since the gesture began. Zoom changes the size
 * and then looks for the start that keeps one record in place. The start is stored as a sequence
 * number; an unset one means the live edge.
 */
#include "engine/core/viewport.hpp"

#include "engine/core/render.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brenvik::engine {
namespace {

constexpr double EPSILON = std::numeric_limits<double>::epsilon();

// The index a gesture starts from: its anchor's, or the live edge's when it had none.
std::size_t anchor_index(const Panel& p) {
    const std::size_t len = p.buffer.size();
    const std::size_t v = std::min<std::size_t>(p.viewport_size, len);
    // With 1000 records and a view of 200 this is 800, the start of the newest full view.
    if (!p.pan_anchor) return len - v;
    return std::min(p.buffer.lower_bound(*p.pan_anchor), len);
}

// Moves the anchor by `shift` records (positive: newer), saturating at 0 and at the last
// possible start, and pins the view there.
void move_view(Panel& p, std::size_t anchor, std::int64_t shift) {
    const std::size_t len = p.buffer.size();
    const std::size_t v = std::min<std::size_t>(p.viewport_size, len);
    std::size_t start;
    if (shift < 0) {
        const auto back = static_cast<std::size_t>(-shift);
        start = anchor > back ? anchor - back : 0;
    } else {
        start = std::min(anchor + static_cast<std::size_t>(shift), len == 0 ? 0 : len - 1);
    }
    // Keeps the view full: with 1000 records, a view of 200 and an anchor of 790, a shift of 50
    // arrives as 840 and is cut to 800.
    start = std::min(start, len - v);
    if (start < len) {
        p.viewport_seq_start = p.buffer.sequence[start];
    } else {
        p.viewport_seq_start.reset();
    }
}

// The visible span in seconds, 1.0 when empty or NaN.
double visible_span_s(const Panel& p, const VisibleRange& vr) {
    if (vr.end <= vr.start) return 1.0;
    const double span = p.buffer.time_s[vr.end - 1] - p.buffer.time_s[vr.start];
    return std::isnan(span) ? 1.0 : span;
}

}  // namespace

std::int32_t saturate_i32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

void pan_records(Panel& p, double dx_css, double plot_width_css) {
    const std::size_t len = p.buffer.size();
    const std::size_t v = std::min<std::size_t>(p.viewport_size, len);
    // At 800 px for 200 records each is 4 px wide, so 50 px of travel is 12.5 records, cut to 12.
    const double px_per_record = v == 0 ? 1.0 : plot_width_css / static_cast<double>(v);
    // Pointer right (k > 0) shows older records.
    const std::int32_t k = saturate_i32(dx_css / px_per_record);
    // Widened before the negation, because the negative of the smallest int32 does not fit in 32
    // bits.
    move_view(p, anchor_index(p), -static_cast<std::int64_t>(k));
}

double pan_time_shift(const Panel& p, double dx_css, double plot_width_css) {
    const VisibleRange vr = visible_range(p);
    if (vr.end <= vr.start) return 0.0;
    // Dragging 100 px right on an 800 px plot that spans 3600 s gives -450 s. A span under one
    // second counts as one second.
    return -(dx_css / plot_width_css) * std::fmax(visible_span_s(p, vr), 1.0);
}

void pan_time(Panel& p, double shift_s) {
    const VisibleRange vr = visible_range(p);
    // With 200 records over 3600 s each stands for 18 s, so a shift of -450 s moves this panel 25
    // records back.
    const double per_record =
        std::fmax(visible_span_s(p, vr), 1.0) / static_cast<double>(std::max<std::size_t>(1, vr.visible_count));
    const std::int32_t m = per_record > 0.0 ? saturate_i32(shift_s / per_record) : 0;
    move_view(p, anchor_index(p), m);
}

double zoom_factor(double delta_y) { return std::pow(1.5, delta_y / 100.0); }

double zoom_anchor(double mouse_x_css, double width_css) {
    const double plot_width = width_css - MARGIN_LEFT_CSS - MARGIN_RIGHT_CSS;
    // The comparisons are negated so that a NaN also ends in 0.5.
    if (!(plot_width > 0.0) || !(mouse_x_css >= MARGIN_LEFT_CSS) || !(mouse_x_css <= MARGIN_LEFT_CSS + plot_width)) {
        return 0.5;
    }
    return std::clamp((mouse_x_css - MARGIN_LEFT_CSS) / plot_width, 0.0, 1.0);
}

bool apply_zoom(Panel& p, double factor, double anchor) {
    // A NaN factor fails the comparison and returns here too. An empty buffer has to leave before
    // len - 1 is computed below, which would wrap around.
    if (!(std::fabs(factor - 1.0) >= EPSILON) || p.buffer.empty()) return false;
    const double scaled = static_cast<double>(p.viewport_size) * factor;
    double wanted = std::isnan(scaled) ? MIN_VIEWPORT_SIZE : std::fmax(scaled, MIN_VIEWPORT_SIZE);
    wanted = std::round(wanted);  // halves away from zero
    const std::uint32_t new_size = wanted >= 4294967295.0 ? std::numeric_limits<std::uint32_t>::max()
                                                          : static_cast<std::uint32_t>(wanted);
    if (new_size == p.viewport_size) return false;

    const std::size_t len = p.buffer.size();
    const VisibleRange vr = visible_range(p);
    // Read before viewport_size changes, so that it describes the view the user was looking at.
    const bool at_newest = vr.start == len - vr.visible_count;
    const std::size_t visible = std::max<std::size_t>(1, vr.end - vr.start);
    const auto into_view = static_cast<std::size_t>(std::floor(anchor * static_cast<double>(visible)));
    const std::size_t anchor_row = std::min(vr.start + into_view, len - 1);
    const std::uint64_t anchor_seq = p.buffer.sequence[anchor_row];

    p.viewport_size = new_size;
    // Zooming from 200 to 300 records at anchor 0.25 with the view starting at 500 holds row 550;
    // lead is 75, so the new start is 475 and the row is again a quarter of the way in.
    const auto lead = static_cast<std::size_t>(std::floor(anchor * static_cast<double>(new_size)));
    const std::size_t at = p.buffer.lower_bound(anchor_seq);
    const std::size_t start = at > lead ? at - lead : 0;
    if (start < len) {
        p.viewport_seq_start = p.buffer.sequence[start];
    } else {
        p.viewport_seq_start.reset();
    }
    // A view that showed the newest record stays at the live edge whatever the anchor.
    if (at_newest) p.viewport_seq_start.reset();
    p.hover_index.reset();
    return true;
}

void reset_view(Panel& p) {
    p.buffer.clear(TagType::Client);
    p.viewport_size = DEFAULT_VIEWPORT_SIZE;
    p.viewport_seq_start.reset();
    p.oldest_boundary.reset();
    p.newest_boundary.reset();
    p.live_cursor.reset();
}

}  // namespace brenvik::engine
