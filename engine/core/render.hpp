#pragma once
// The one drawing routine: a complete frame from a panel's state onto its surface, plus
// the hover read-out and the cadence estimate shown in the status line.

#include "attributes.hpp"
#include "panel.hpp"
#include "surface.hpp"
#include "theme.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace brenvik::engine {

inline constexpr double MARGIN_LEFT_CSS = 60.0;
inline constexpr double MARGIN_RIGHT_CSS = 60.0;
inline constexpr double MARGIN_TOP_CSS = 20.0;
inline constexpr double MARGIN_BOTTOM_CSS = 52.0;
inline constexpr std::size_t MARKER_LIMIT = 100;

struct VisibleRange {
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t visible_count = 0;  // min(viewport size, buffer length)
};
VisibleRange visible_range(const Panel& panel);

struct FrameStyle {
    const CanvasTheme& theme;
    SeriesMode mode;
    double device_pixel_ratio;
};

void draw_graph(DrawingSurface& surface, const Panel& panel, double width_css, double height_css,
                const FrameStyle& style);

// Median spacing of the last 20 points in milliseconds, clamped to 1000 … 60000; 0 when
// fewer than three usable differences exist.
std::uint32_t suggested_refresh_ms(const RateBuffer& buffer);

// The visible record nearest to mouse_x (earlier one on a tie); none outside the plot.
std::optional<std::size_t> hover_pick(const Panel& panel, double width_css, double mouse_x_css);

std::string tooltip_json(const Panel& panel, std::size_t index, SeriesMode mode);

}  // namespace brenvik::engine
