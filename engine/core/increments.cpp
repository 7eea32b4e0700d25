/*
 * Derives a row's counter gains from raw counters when it and the record before it both have them,
 * and from rates otherwise. The constructor picks the columns and the record before row 0;
 * error_rose and read then choose their source alike, so a row that passes the first has a
 * positive error gain in the second. The reader keeps pointers into the buffer's columns, so it
 * must be dropped before the buffer grows, is trimmed or goes away.
 */
#include "engine/core/increments.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

namespace brenvik::engine {
namespace {

// Client values start with the latency columns, which have no raw counter.
std::size_t first_counter_attribute(TagType kind) { return kind == TagType::Client ? RTT_ATTRIBUTES : 0; }

}  // namespace

IncrementReader::IncrementReader(const RateBuffer& b, const std::optional<RawRecord>& predecessor,
                                 bool all_counters)
    : b_(b), count_(counter_count(b.kind)) {
    // Columns filled one by one (tests, benchmarks) may lack counters: then none is known.
    bool complete = b.counters_known.size() == b.size();
    for (std::size_t k = 0; k < count_; ++k) complete = complete && b.counters[k].size() == b.size();
    // A null known_ sends every row to the rates, so counter columns that are too short are not
    // read.
    known_ = complete ? b.counters_known.data() : nullptr;
    if (all_counters) {
        for (std::size_t k = 0; k < count_; ++k) used_[used_count_++] = k;
    } else {
        // Client sent tells an outage; received columns stay unread.
        if (b.kind == TagType::Client) used_[used_count_++] = 0;
        for (std::size_t k = FIRST_ERROR_COUNTER; k < count_; ++k) used_[used_count_++] = k;
    }
    const std::size_t first_attr = first_counter_attribute(b.kind);
    for (std::size_t k = 0; k < count_; ++k) counters_[k] = b.counters[k].data();
    for (std::size_t k = 0; k < count_; ++k) rates_[k] = b.values[first_attr + k].data();
    // A record of another kind has other counters, so neither its counters nor its time is used.
    if (predecessor && kind_of(*predecessor) == b.kind) {
        pred_counters_ = counters_of(*predecessor);
        pred_known_ = true;
        pred_time_s_ = std::visit([](const auto& r) { return parse_timestamp(r.timestamp); }, *predecessor);
    }
}

bool IncrementReader::error_rose(std::size_t row) const {
    bool up = false;
    if (row > 0 && known_ != nullptr && known_[row] != 0 && known_[row - 1] != 0) {
        for (std::size_t k = FIRST_ERROR_COUNTER; k < count_; ++k) up |= counters_[k][row] > counters_[k][row - 1];
        return up;
    }
    if (row == 0 && known_ != nullptr && known_[0] != 0 && pred_known_) {
        for (std::size_t k = FIRST_ERROR_COUNTER; k < count_; ++k) up |= counters_[k][0] > pred_counters_[k];
        return up;
    }
    for (std::size_t k = FIRST_ERROR_COUNTER; k < count_; ++k) up |= rates_[k][row] > 0.0;
    return up;
}

bool IncrementReader::read(std::size_t row, CounterGains& gains) const {
    const bool here = known_ != nullptr && known_[row] != 0;
    const bool before = row > 0 ? known_ != nullptr && known_[row - 1] != 0 : pred_known_;
    if (here && before) {
        for (std::size_t u = 0; u < used_count_; ++u) {
            const std::size_t k = used_[u];
            const std::uint64_t now = counters_[k][row];
            const std::uint64_t was = row > 0 ? counters_[k][row - 1] : pred_counters_[k];
            // A drop from 500 to 3 gives 0; the plain unsigned difference would wrap.
            gains[k] = now >= was ? now - was : 0;
        }
        return true;
    }
    std::optional<double> dt;
    if (row > 0) dt = b_.time_s[row] - b_.time_s[row - 1];
    else if (pred_time_s_) dt = b_.time_s[0] - *pred_time_s_;
    // A missing, NaN, zero or backward time step is not measured, on later rows as well as the
    // first.
    const bool measured = dt && *dt > 0.0;
    for (std::size_t u = 0; u < used_count_; ++u) {
        const std::size_t k = used_[u];
        const double rate = rates_[k][row];
        if (!(rate > 0.0)) {
            gains[k] = 0;
        } else if (measured) {
            // A rate of 0.2 over 2 s rounds to 0 and is raised to 1, in line with error_rose.
            gains[k] = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(rate * *dt)));
        } else {
            gains[k] = 1;
        }
    }
    return measured;
}

}  // namespace brenvik::engine
