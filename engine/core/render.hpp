#pragma once
// The one drawing routine: a complete frame from a panel's state onto its surface, drawn
// by the painters in the paint_* files, plus the hover read-out. Also brings the visible
// range and the cadence estimate to the code that calls these.

#include "engine/core/attributes.hpp"
#include "engine/core/cadence.hpp"
#include "engine/core/frame.hpp"
#include "engine/core/panel.hpp"
#include "engine/core/surface.hpp"
#include "engine/core/theme.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace brenvik::engine {

struct FrameStyle {
    const CanvasTheme& theme;
    SeriesMode mode;
    double device_pixel_ratio;
};

void draw_graph(DrawingSurface& surface, const Panel& panel, double width_css, double height_css,
                const FrameStyle& style);

// The visible record nearest to mouse_x (earlier one on a tie); none outside the plot.
std::optional<std::size_t> hover_pick(const Panel& panel, double width_css, double mouse_x_css);

std::string tooltip_json(const Panel& panel, std::size_t index, SeriesMode mode);

}  // namespace brenvik::engine
