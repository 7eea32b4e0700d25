#pragma once
// The two ways a frame draws its series: every record joined by a line while records
// fit the plot's pixels, min–max bars and a mean line per pixel column once they do not.
// Both paint the active attributes in table order and assume two or more visible records.

#include "engine/core/frame.hpp"

#include <cstddef>

namespace brenvik::engine {

// Above this many visible records the line painter leaves out the point markers.
inline constexpr std::size_t MARKER_LIMIT = 100;

// For visible records not exceeding the plot width.
void paint_series_lines(Pen& pen, const FrameGeometry& g, const Panel& panel, SeriesMode mode);

// For more visible records than pixel columns: cost follows pixels, not records.
void paint_series_decimated(Pen& pen, const FrameGeometry& g, const Panel& panel, SeriesMode mode,
                            double device_pixel_ratio);

}  // namespace brenvik::engine
