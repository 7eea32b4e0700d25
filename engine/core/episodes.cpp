#include "episodes.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

namespace brenvik::engine {
namespace {

constexpr std::size_t SENT = 0;  // client raw counters: sent, received, lost, ...
constexpr std::size_t LOST = 2;

std::size_t first_counter_attribute(TagType kind) { return kind == TagType::Client ? RTT_ATTRIBUTES : 0; }

// The increments of one row, by the rules in the header.
class IncrementReader {
public:
    IncrementReader(const RateBuffer& b, const std::optional<RawRecord>& predecessor)
        : b_(b), count_(counter_count(b.kind)), first_attr_(first_counter_attribute(b.kind)) {
        // Columns filled one by one (tests, benchmarks) may lack counters: then none is known.
        bool complete = b.counters_known.size() == b.size();
        for (std::size_t k = 0; k < count_; ++k) complete = complete && b.counters[k].size() == b.size();
        known_ = complete ? b.counters_known.data() : nullptr;
        // Only sent (for outages) and the error counters matter: received columns stay unread.
        if (b.kind == TagType::Client) used_[used_count_++] = SENT;
        for (std::size_t k = FIRST_ERROR_COUNTER; k < count_; ++k) used_[used_count_++] = k;
        for (std::size_t k = 0; k < count_; ++k) counters_[k] = b.counters[k].data();
        for (std::size_t k = 0; k < count_; ++k) rates_[k] = b.values[first_attr_ + k].data();
        if (predecessor && kind_of(*predecessor) == b.kind) {
            pred_counters_ = counters_of(*predecessor);
            pred_known_ = true;
            pred_time_s_ = std::visit([](const auto& r) { return parse_timestamp(r.timestamp); }, *predecessor);
        }
    }

    // Whether any error counter gained: the cheap test that most rows, quiet ones, stop at.
    bool rose(std::size_t row) const {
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

    // False when the gains could not be measured, only seen to be positive.
    bool read(std::size_t row, std::array<std::uint64_t, MAX_COUNTERS>& inc) const {
        const bool here = known_ != nullptr && known_[row] != 0;
        const bool before = row > 0 ? known_ != nullptr && known_[row - 1] != 0 : pred_known_;
        if (here && before) {
            for (std::size_t u = 0; u < used_count_; ++u) {
                const std::size_t k = used_[u];
                const std::uint64_t now = counters_[k][row];
                const std::uint64_t was = row > 0 ? counters_[k][row - 1] : pred_counters_[k];
                inc[k] = now >= was ? now - was : 0;
            }
            return true;
        }
        std::optional<double> dt;
        if (row > 0) dt = b_.time_s[row] - b_.time_s[row - 1];
        else if (pred_time_s_) dt = b_.time_s[0] - *pred_time_s_;
        const bool measured = dt && *dt > 0.0;
        for (std::size_t u = 0; u < used_count_; ++u) {
            const std::size_t k = used_[u];
            const double rate = rates_[k][row];
            if (!(rate > 0.0)) {
                inc[k] = 0;
            } else if (measured) {
                inc[k] = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(rate * *dt)));
            } else {
                inc[k] = 1;
            }
        }
        return measured;
    }

private:
    const RateBuffer& b_;
    std::size_t count_;
    std::size_t first_attr_;
    const std::uint8_t* known_ = nullptr;
    std::array<const std::uint64_t*, MAX_COUNTERS> counters_{};
    std::array<const double*, MAX_COUNTERS> rates_{};
    std::array<std::uint64_t, MAX_COUNTERS> pred_counters_{};
    std::array<std::size_t, MAX_COUNTERS> used_{};
    std::size_t used_count_ = 0;
    bool pred_known_ = false;
    std::optional<double> pred_time_s_;
};

}  // namespace

std::size_t error_counter_count(TagType kind) { return counter_count(kind) - FIRST_ERROR_COUNTER; }

std::size_t error_attribute(TagType kind, std::size_t j) {
    return first_counter_attribute(kind) + FIRST_ERROR_COUNTER + j;
}

std::vector<Episode> find_episodes(const RateBuffer& buffer, const std::optional<RawRecord>& predecessor) {
    std::vector<Episode> out;
    const std::size_t n = buffer.size();
    if (n == 0) return out;
    const TagType kind = buffer.kind;
    const bool client = kind == TagType::Client;
    const IncrementReader reader(buffer, predecessor);
    const std::size_t errors = error_counter_count(kind);

    auto close = [&](Episode& e) {
        e.first_sequence = buffer.sequence[e.first_row];
        e.last_sequence = buffer.sequence[e.last_row];
        e.start_s = buffer.time_s[e.first_row];
        e.duration_s = buffer.time_s[e.last_row] - e.start_s;
        std::size_t worst = 0;
        for (std::size_t j = 1; j < errors; ++j) {
            if (e.totals[j] > e.totals[worst]) worst = j;
        }
        e.worst_attribute = error_attribute(kind, worst);
        out.push_back(e);
    };

    std::array<std::uint64_t, MAX_COUNTERS> inc{};
    Episode open;
    bool is_open = false;
    std::size_t quiet = 0;  // quiet records since the open episode's last error record
    for (std::size_t row = 0; row < n; ++row) {
        if (!reader.rose(row)) {
            if (is_open && ++quiet > EPISODE_MERGE_GAP) {
                close(open);
                is_open = false;
            }
            continue;
        }
        const bool measured = reader.read(row, inc);
        if (!is_open) {
            open = Episode{};
            open.first_row = row;
            open.outage = client;
            is_open = true;
        } else if (quiet > 0) {
            open.outage = false;  // a merged quiet record lost nothing
        }
        quiet = 0;
        open.last_row = row;
        for (std::size_t j = 0; j < errors; ++j) open.totals[j] += inc[FIRST_ERROR_COUNTER + j];
        if (client) open.outage = open.outage && measured && inc[SENT] > 0 && inc[LOST] == inc[SENT];
    }
    if (is_open) close(open);
    return out;
}

}  // namespace brenvik::engine
