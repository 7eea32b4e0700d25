#include "behind_live.hpp"

#include "frame.hpp"

#include <cmath>

namespace brenvik::engine {

double behind_live_ms(const Panel& panel) {
    const std::size_t len = panel.buffer.size();
    if (len == 0 || !panel.viewport_seq_start) return AT_LIVE_EDGE;
    const VisibleRange range = visible_range(panel);
    if (range.end >= len) return AT_LIVE_EDGE;
    const double gap_s = panel.buffer.time_s[len - 1] - panel.buffer.time_s[range.end - 1];
    // Out-of-order or unparsable times would otherwise show as a negative or NaN distance.
    if (!(gap_s > 0.0)) return 0.0;
    return std::round(gap_s * 1000.0);
}

}  // namespace brenvik::engine
