#pragma once
// How far a pinned view trails the newest buffered record: what the page's behind-live
// badge shows.

#include "panel.hpp"

namespace brenvik::engine {

// The answer for a view at the live edge, or for a panel without records.
inline constexpr double AT_LIVE_EDGE = -1.0;

// Milliseconds from the view's last record to the buffer's newest, rounded to a whole
// number; AT_LIVE_EDGE when the view follows the live edge or already shows the newest
// record (the next live append follows it again).
double behind_live_ms(const Panel& panel);

}  // namespace brenvik::engine
