/*
 * Checks hover_pick, which maps a mouse x to a buffer row, against a plain scan of the visible
 * records. Random panels and mouse positions go through both, and the results must agree exactly,
 * ties included. A second test feeds times that are out of order or not finite, where it asks only
 * for some row inside the buffer.
 */
#include "engine/core/render.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace brenvik::engine {
namespace {

// Fills just the times and sequences; sequences start at 1000, which the random viewport starts
// rely on.
Panel panel_with_times(const std::vector<double>& times) {
    Panel p;
    p.buffer.time_s.assign(times.data(), times.data() + times.size());
    for (std::size_t r = 0; r < times.size(); ++r) p.buffer.sequence.push_back(1000 + r);
    return p;
}

// The x of each visible record, as the frame places it.
std::vector<double> visible_xs(const Panel& p, double width_css) {
    // The range must hold at least one record, since its first and last times are read below.
    const VisibleRange vr = visible_range(p);
    const auto& t = p.buffer.time_s;
    const double plot_width = width_css - MARGIN_LEFT_CSS - MARGIN_RIGHT_CSS;
    const double span = t[vr.end - 1] - t[vr.start];
    // A span of at most 1 s is divided by 1, so a single record or a run of equal times lands on
    // the left margin instead of dividing by zero.
    const double divisor = span > 1.0 ? span : 1.0;
    std::vector<double> xs;
    for (std::size_t r = vr.start; r < vr.end; ++r) {
        xs.push_back(MARGIN_LEFT_CSS + plot_width * (t[r] - t[vr.start]) / divisor);
    }
    return xs;
}

struct Nearest {
    std::optional<std::size_t> index;
    bool tied;  // a later record was exactly as near
};

// The reference: every visible record's distance, the first strictly nearest one.
Nearest brute_force(const Panel& p, double width_css, double mouse_x) {
    const double plot_width = width_css - MARGIN_LEFT_CSS - MARGIN_RIGHT_CSS;
    // Both plot edges count as inside. The negated comparisons also turn a NaN mouse position into
    // no pick.
    if (!(mouse_x >= MARGIN_LEFT_CSS) || !(mouse_x <= MARGIN_LEFT_CSS + plot_width)) return {std::nullopt, false};
    const VisibleRange vr = visible_range(p);
    if (vr.end <= vr.start) return {std::nullopt, false};
    const std::vector<double> xs = visible_xs(p, width_css);
    std::size_t best = 0;
    double best_d = std::numeric_limits<double>::infinity();
    bool tied = false;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const double d = std::fabs(xs[i] - mouse_x);
        // Strictly less keeps the earliest of equals, and a new best clears the tie: distances 5,
        // 3, 3 give index 1 and tied, while 5, 3, 3, 2 give index 3 and not tied.
        if (d < best_d) {
            best_d = d;
            best = i;
            tied = false;
        } else if (d == best_d) {
            tied = true;
        }
    }
    // best counts from the start of the view, so the start is added to get a buffer row.
    return {vr.start + best, tied};
}

// Ascending times of several shapes: even and uneven steps, runs of equal times, and
// steps so small that distinct records land on distances that round alike.
std::vector<double> ascending_times(std::mt19937_64& rng, std::size_t n) {
    std::uniform_int_distribution<int> shape(0, 3);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int kind = shape(rng);
    std::vector<double> t(n);
    // Shape 3 starts at 0 because steps of 1e-17 would vanish when added to a time near 1.7e9.
    double now = kind == 3 ? 0.0 : 1.7e9 + std::floor(unit(rng) * 1e6);
    for (std::size_t r = 0; r < n; ++r) {
        t[r] = now;
        switch (kind) {
            case 0: now += 10.0; break;
            case 1: now += unit(rng) * 30.0; break;
            case 2: now += unit(rng) < 0.4 ? 0.0 : std::floor(unit(rng) * 5.0); break;
            default: now += std::floor(unit(rng) * 3.0) * 1e-17; break;
        }
    }
    return t;
}

TEST(HoverPick, MatchesTheNearestRecordByBruteForce) {
    std::mt19937_64 rng(20240501);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double widths[] = {120.0, 121.0, 300.0, 800.0, 1333.5};
    std::size_t picks = 0, ties = 0, outside = 0;
    for (int round = 0; round < 3000; ++round) {
        const std::size_t n = 1 + static_cast<std::size_t>(unit(rng) * 400);
        Panel p = panel_with_times(ascending_times(rng, n));
        p.viewport_size = 1 + static_cast<std::uint32_t>(unit(rng) * 500);
        // Half the panels start at a sequence the buffer holds; the others leave the start unset.
        if (unit(rng) < 0.5) p.viewport_seq_start = 1000 + static_cast<std::uint64_t>(unit(rng) * n);
        const double width = widths[round % std::size(widths)];
        for (int k = 0; k < 20; ++k) {
            // Anywhere across the canvas (plot margins included), exactly on a record, or
            // halfway between two neighbours.
            double mouse = 50.0 + unit(rng) * (width - 100.0);
            // Of each five positions one is on a record, one is halfway to the next and three are
            // anywhere. The last record has no next, so the mouse stays on it.
            if (k % 5 < 2) {
                const std::vector<double> xs = visible_xs(p, width);
                const auto i = static_cast<std::size_t>(unit(rng) * static_cast<double>(xs.size()));
                mouse = xs[i];
                if (k % 5 == 1 && i + 1 < xs.size()) mouse = (mouse + xs[i + 1]) / 2.0;
            }
            const Nearest want = brute_force(p, width, mouse);
            ASSERT_EQ(hover_pick(p, width, mouse), want.index)
                << "round " << round << " n=" << n << " width=" << width << " mouse=" << mouse;
            picks += want.index.has_value();
            ties += want.tied;
            outside += !want.index.has_value();
        }
    }
    // The loop must have met each situation it exists for.
    EXPECT_GT(picks, 30000u);
    // Ties need their own floor: without them the rule that the earliest record wins would go
    // untested.
    EXPECT_GT(ties, 10000u);
    EXPECT_GT(outside, 5000u);
}

TEST(HoverPick, DisorderedTimesStayInsideTheView) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::vector<double>> cases = {
        {50, 10, 40, 20, 30, 0, 60},
        {0, 10, nan, 30, 40},
        {nan, 10, 20, 30},
        {0, 10, 20, inf, 40},
        {-inf, 0, inf},
        {nan, nan, nan},
        {30, 20, 10, 0},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        const auto& times = cases[i];
        const Panel p = panel_with_times(times);
        for (double mouse = 60.0; mouse <= 740.0; mouse += 17.0) {
            SCOPED_TRACE(mouse);
            const auto pick = hover_pick(p, 800.0, mouse);
            // Stops before the dereference below if there is no pick.
            ASSERT_TRUE(pick.has_value());
            EXPECT_LT(*pick, times.size());
        }
    }
}

}  // namespace
}  // namespace brenvik::engine
