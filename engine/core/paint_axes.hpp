#pragma once
// The frame's chrome: grid, the value axes on either side and the time axis.

#include "engine/core/frame.hpp"
#include "engine/core/theme.hpp"
#include "engine/core/time_ticks.hpp"

#include <vector>

namespace brenvik::engine {

// Six horizontal lines at fixed fractions whichever axis is in use, and one vertical
// line per tick inside the plot, midnight ticks standing out.
void paint_grid(Pen& pen, const FrameGeometry& g, const std::vector<Tick>& ticks, const CanvasTheme& theme);

// Six labels, the unit and the axis line of one side; call only for a side in use.
void paint_value_axis(Pen& pen, const FrameGeometry& g, Side side, TagType type, const CanvasTheme& theme,
                      SeriesMode mode);

// Base line, tick marks and the time and date labels under the plot.
void paint_time_axis(Pen& pen, const FrameGeometry& g, const std::vector<Tick>& ticks, const CanvasTheme& theme);

}  // namespace brenvik::engine
