#include "engine/core/behind_live.hpp"

#include "engine/core/frame.hpp"

#include <cmath>

namespace brenvik::engine {
namespace {

// Records the server reported beyond the buffer's newest.
std::uint64_t records_beyond_buffer(const Panel& p) {
    if (p.at_live || !p.global_seq_max || !p.seq_max || *p.global_seq_max <= *p.seq_max) return 0;
    return *p.global_seq_max - *p.seq_max;
}

// Mean seconds per sequence step across the buffer; 0 when it cannot tell.
double seconds_per_record(const RateBuffer& b) {
    const std::size_t last = b.size() - 1;
    if (b.sequence[last] <= b.sequence[0]) return 0.0;
    const double s = (b.time_s[last] - b.time_s[0]) / static_cast<double>(b.sequence[last] - b.sequence[0]);
    return s > 0.0 && std::isfinite(s) ? s : 0.0;
}

}  // namespace

double behind_live_ms(const Panel& panel) {
    const RateBuffer& b = panel.buffer;
    const std::size_t len = b.size();
    if (len == 0 || !panel.viewport_seq_start) return AT_LIVE_EDGE;
    const VisibleRange range = visible_range(panel);
    const std::uint64_t missing = records_beyond_buffer(panel);
    if (range.end >= len && missing == 0) return AT_LIVE_EDGE;
    double gap_s = b.time_s[len - 1] - b.time_s[range.end - 1];
    // Out-of-order or unparsable times would otherwise show as a negative or NaN distance.
    if (!(gap_s > 0.0)) gap_s = 0.0;
    gap_s += static_cast<double>(missing) * seconds_per_record(b);
    return std::round(gap_s * 1000.0);
}

}  // namespace brenvik::engine
