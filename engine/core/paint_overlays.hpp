#pragma once
// What a frame draws over its series: the "oldest" and "live" edge markers and the
// hover crosshair. Both assume two or more visible records.

#include "engine/core/frame.hpp"
#include "engine/core/theme.hpp"

namespace brenvik::engine {

// A dashed line with a label where the buffer meets the oldest or the newest record the
// server has, when that record is in view.
void paint_edge_markers(Pen& pen, const FrameGeometry& g, const Panel& panel, const CanvasTheme& theme);

// A dashed line at the hovered record and a ringed dot on each active series; nothing
// when the hovered record is out of view.
void paint_hover(Pen& pen, const FrameGeometry& g, const Panel& panel, const CanvasTheme& theme, SeriesMode mode);

}  // namespace brenvik::engine
