/*
 * Turns a time window and a plot width into labelled axis ticks in two passes. The first picks a
 * step and collects the tick times, or falls back to the window's first time alone. The second
 * formats them in the form chosen along with the step.
 */
#include "engine/core/time_ticks.hpp"

#include "engine/core/format.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace brenvik::engine {
namespace {

constexpr std::array<std::int64_t, 19> TICK_STEPS_S{1,    2,    5,    10,    15,    30,    60,    120,   300,   600,
                                                    900,  1800, 3600, 7200,  10800, 21600, 43200, 86400, 172800};
constexpr std::int64_t WEEK_S = 604800;
constexpr std::size_t MAX_TICKS = 16;

bool is_midnight(double t) { return t == std::floor(t) && std::fmod(t, 86400.0) == 0.0; }

// Casting a double outside the int64 range is undefined behaviour, so the limits are tested first;
// 9.2e18 lies just below 2^63.
std::int64_t saturate_i64(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

}  // namespace

std::vector<Tick> time_ticks(double x_first, double x_last, double plot_width) {
    std::vector<Tick> ticks;
    if (!std::isfinite(x_first) || !std::isfinite(x_last)) return ticks;
    const auto n = static_cast<int>(std::clamp(plot_width / 90.0, 3.0, 8.0));
    double span = x_last - x_first;
    if (!(span > 0.0)) span = 0.0;

    enum class Form { Seconds, Minutes, Date } form = Form::Seconds;
    std::vector<double> times;
    auto single = [&] {
        times.assign(1, x_first);
        form = Form::Seconds;
    };
    if (span < 1e-6 || x_last < x_first) {
        single();
    } else {
        // A 630 px plot gives n = 7, so a 3600 s window has raw = 514.3 and takes the 600 s step,
        // the first one at least that long.
        double raw = span / n;
        if (std::isnan(raw)) raw = 1.0;
        raw = std::max(raw, 1.0);
        std::int64_t step = WEEK_S;
        for (auto s : TICK_STEPS_S) {
            if (static_cast<double>(s) >= raw) {
                step = s;
                break;
            }
        }
        const auto stepd = static_cast<double>(step);
        // The microsecond of slack keeps a tick that rounding puts just outside: with step 600,
        // x_first = 600.0000005 still starts at 600.
        const std::int64_t first = saturate_i64(std::ceil((x_first - 1e-6) / stepd) * stepd);
        const std::int64_t last = saturate_i64(std::floor((x_last + 1e-6) / stepd) * stepd);
        // From 10.2 to 10.7 with step 1, first is 11 and last is 10: no multiple fits.
        if (first > last) {
            single();
        } else {
            form = step <= 30 ? Form::Seconds : step < 86400 ? Form::Minutes : Form::Date;
            for (std::int64_t t = first; t <= last && times.size() < MAX_TICKS; t += step) {
                times.push_back(static_cast<double>(t));
            }
        }
    }

    std::string previous_date;
    for (double t : times) {
        const CivilTime c = civil_from_seconds(t);
        Tick tick{t, {}, {}, is_midnight(t)};
        if (form == Form::Date) {
            tick.label = date_ymd(c);
        } else {
            tick.label = form == Form::Seconds ? clock_hms(c) : clock_hm(c);
            std::string date = date_ymd(c);
            // The date goes on the first tick and then only where the day changes.
            if (ticks.empty() || date != previous_date) tick.date = date;
            previous_date = std::move(date);
        }
        ticks.push_back(std::move(tick));
    }
    return ticks;
}

}  // namespace brenvik::engine
