#pragma once
// The line under the time axis: how many records the panel holds and how it is kept up
// to date. Decided from the panel's state before the frame draws anything.

#include "engine/core/frame.hpp"
#include "engine/core/theme.hpp"

#include <cstdint>
#include <string>

namespace brenvik::engine {

// Names the canvas theme colour the line is written in.
enum class StatusColor : std::uint8_t { Fetching, Dim };

struct StatusLine {
    std::string text;
    StatusColor color;
};

// Fetching wins over everything; otherwise the poll mode is live (with the cadence, 10 s
// when none can be estimated) when the live edge is in view, aging when the oldest
// record is, passive else. Counts the whole buffer, not the visible records.
StatusLine status_line(const Panel& panel, const VisibleRange& range);

void paint_status_line(Pen& pen, const Layout& layout, const StatusLine& line, const CanvasTheme& theme);

}  // namespace brenvik::engine
