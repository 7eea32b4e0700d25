#pragma once
// What every painter of one frame shares: where the plot sits, which records are in
// view, how a time or a value becomes a CSS-pixel position, and the pen that forwards
// only the canvas state changes that change something.

#include "engine/core/attributes.hpp"
#include "engine/core/panel.hpp"
#include "engine/core/surface.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brenvik::engine {

inline constexpr double MARGIN_LEFT_CSS = 60.0;
inline constexpr double MARGIN_RIGHT_CSS = 60.0;
inline constexpr double MARGIN_TOP_CSS = 20.0;
inline constexpr double MARGIN_BOTTOM_CSS = 52.0;

inline constexpr std::string_view FONT_LABEL = "11px system-ui, sans-serif";
inline constexpr std::string_view FONT_UNIT = "bold 10px system-ui, sans-serif";
inline constexpr std::string_view FONT_TIME = "11px ui-monospace, SFMono-Regular, Menlo, Monaco, monospace";
inline constexpr std::string_view FONT_DATE = "9px system-ui, sans-serif";
inline constexpr std::string_view FONT_SMALL = "10px system-ui, sans-serif";

struct VisibleRange {
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t visible_count = 0;  // min(viewport size, buffer length)
};
VisibleRange visible_range(const Panel& panel);

struct Layout {
    double plot_width;
    double plot_height;
    double right;
    double bottom;

    static Layout of_canvas(double width_css, double height_css) {
        return {width_css - MARGIN_LEFT_CSS - MARGIN_RIGHT_CSS, height_css - MARGIN_TOP_CSS - MARGIN_BOTTOM_CSS,
                width_css - MARGIN_RIGHT_CSS, height_css - MARGIN_BOTTOM_CSS};
    }
};

// One value axis's range; a side not in use keeps the defaults.
struct AxisMap {
    double low = 0.0;
    double high = 1.0;
    double span = 1.0;
};

// Computed once before drawing; painters only read it.
struct FrameGeometry {
    Layout layout;
    VisibleRange range;
    double x_first = 0.0;    // time of the first visible record, 0 when none
    double x_last = 0.0;     // time of the last visible record, 0 when none
    double time_span = 0.0;  // x_last - x_first as it is, NaN or negative included
    double x_divisor = 1.0;  // time_span when above 1 s, else 1
    bool left_used = false;
    bool right_used = false;
    AxisMap left;
    AxisMap right;

    std::size_t shown() const { return range.end - range.start; }
    const AxisMap& axis(Side side) const { return side == Side::Left ? left : right; }
    double x_of(double t) const { return MARGIN_LEFT_CSS + layout.plot_width * (t - x_first) / x_divisor; }
    double y_of(const AxisMap& m, double v) const { return layout.bottom - layout.plot_height * (v - m.low) / m.span; }
};

FrameGeometry frame_geometry(const Panel& panel, const Layout& layout);
// The time axis alone (visible range and x mapping; value axes unused): what drawing over
// a frame needs, without the scan for the value ranges.
FrameGeometry time_geometry(const Panel& panel, const Layout& layout);

// The cache starts empty each frame because resizing the canvas resets the real
// context's state.
class Pen {
public:
    explicit Pen(DrawingSurface& s) : s_(s) {}

    void fill(std::string_view c) {
        if (!fill_ || *fill_ != c) s_.set_fill_style(fill_.emplace(c));
    }
    void stroke(std::string_view c) {
        if (!stroke_ || *stroke_ != c) s_.set_stroke_style(stroke_.emplace(c));
    }
    void width(double w) {
        if (width_ != w) s_.set_line_width(*(width_ = w));
    }
    void join(LineJoin j) {
        if (join_ != j) s_.set_line_join(*(join_ = j));
    }
    void cap(LineCap c) {
        if (cap_ != c) s_.set_line_cap(*(cap_ = c));
    }
    void font(std::string_view f) {
        if (!font_ || *font_ != f) s_.set_font(font_.emplace(f));
    }
    void align(TextAlign a) {
        if (align_ != a) s_.set_text_align(*(align_ = a));
    }
    void baseline(TextBaseline b) {
        if (baseline_ != b) s_.set_text_baseline(*(baseline_ = b));
    }
    DrawingSurface& surface() { return s_; }

private:
    DrawingSurface& s_;
    std::optional<std::string> fill_, stroke_, font_;
    std::optional<double> width_;
    std::optional<LineJoin> join_;
    std::optional<LineCap> cap_;
    std::optional<TextAlign> align_;
    std::optional<TextBaseline> baseline_;
};

}  // namespace brenvik::engine
