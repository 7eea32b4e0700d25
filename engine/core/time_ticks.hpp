#pragma once
// Where the time axis puts its ticks and what each one reads.

#include <string>
#include <vector>

namespace brenvik::engine {

struct Tick {
    double time_s;
    std::string label;
    std::string date;  // empty: no date label
    bool midnight;
};

// At most 16 ticks on a 1-2-5 ladder of steps from one second to a week, chosen for
// about one tick per 90 px; none when either end is not finite.
std::vector<Tick> time_ticks(double x_first, double x_last, double plot_width);

}  // namespace brenvik::engine
