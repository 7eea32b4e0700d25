#pragma once
// How far a panel's view trails the live edge: what the page's behind-live badge shows.

#include "engine/core/panel.hpp"

namespace brenvik::engine {

// The answer for a view at the live edge, or for a panel without records.
inline constexpr double AT_LIVE_EDGE = -1.0;

// Milliseconds from the view's last record to the buffer's newest, rounded to a whole
// number. When paging has dropped the newest records from the buffer, the records it
// lacks up to the newest the server reported are added at the buffer's own pace, so such
// a view never reads as live. AT_LIVE_EDGE when the view follows the live edge, or shows
// the newest record the server has (the next live append follows it again).
double behind_live_ms(const Panel& panel);

}  // namespace brenvik::engine
