#pragma once
// How a panel is kept up to date, decided from its view and its buffer's edges: the poll
// plans by it and the status line shows it.

#include "engine/core/frame.hpp"
#include "engine/core/panel.hpp"

#include <cstdint>

namespace brenvik::engine {

enum class PollMode : std::uint8_t {
    Live,     // the buffer holds the newest record and the view reaches it
    Aging,    // otherwise: the buffer holds the oldest record and the view starts at it
    Passive,  // neither: nothing to follow
};

PollMode poll_mode(const Panel& panel, const VisibleRange& range);
inline PollMode poll_mode(const Panel& panel) { return poll_mode(panel, visible_range(panel)); }

}  // namespace brenvik::engine
