/*
 * Estimates record spacing as the median of the positive time steps among the newest points, so a
 * single long gap or burst hardly moves the result.
 */
#include "engine/core/cadence.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace brenvik::engine {

std::uint32_t suggested_refresh_ms(const RateBuffer& buffer) {
    constexpr std::size_t ESTIMATE_WINDOW = 20;
    constexpr std::size_t MIN_VALID_DELTAS = 3;
    const std::size_t n = buffer.time_s.size();
    const std::size_t from = n > ESTIMATE_WINDOW ? n - ESTIMATE_WINDOW : 0;
    std::array<double, ESTIMATE_WINDOW> times{};
    std::size_t kept = 0;
    for (std::size_t i = from; i < n; ++i) {
        const double t = buffer.time_s[i];
        // Skipped times leave no hole: 10, NaN, 14 gives one step of 4 s.
        if (std::isfinite(t) && t > 0.0) times[kept++] = t;
    }
    std::array<double, ESTIMATE_WINDOW> deltas{};
    std::size_t count = 0;
    for (std::size_t i = 1; i < kept; ++i) {
        const double d = times[i] - times[i - 1];
        if (std::isfinite(d) && d > 0.0) deltas[count++] = d;
    }
    if (count < MIN_VALID_DELTAS) return 0;
    std::sort(deltas.begin(), deltas.begin() + static_cast<std::ptrdiff_t>(count));
    // Steps of 1, 2, 4 and 9 s give 3 s, so 3000 ms.
    const double median =
        count % 2 == 1 ? deltas[count / 2] : (deltas[count / 2 - 1] + deltas[count / 2]) / 2.0;
    const double ms = std::round(median * 1000.0);
    // The clamp also keeps the cast within range.
    return static_cast<std::uint32_t>(std::clamp(ms, 1000.0, 60000.0));
}

}  // namespace brenvik::engine
