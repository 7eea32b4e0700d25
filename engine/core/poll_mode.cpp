/*
 * Tests Live before Aging, so a view of the whole history, when the buffer holds both ends, counts
 * as Live.
 */
#include "engine/core/poll_mode.hpp"

namespace brenvik::engine {

PollMode poll_mode(const Panel& p, const VisibleRange& vr) {
    const bool reaches_end = !p.viewport_seq_start || vr.start + vr.visible_count >= p.buffer.size();
    if (p.at_live && reaches_end) return PollMode::Live;
    if (p.at_oldest && vr.start == 0) return PollMode::Aging;
    return PollMode::Passive;
}

}  // namespace brenvik::engine
