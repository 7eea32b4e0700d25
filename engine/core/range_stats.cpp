/*
 * Sums counter gains and round-trip figures over the rows in a time span, then writes the result
 * as the card's JSON. range_stats walks the buffer once, adding up gains and collecting client
 * averages, which it sorts afterwards for the median and the 99th percentile. range_stats_json
 * writes display texts and unrounded figures from the same RangeStats. The labels pick gains by
 * fixed index, so they depend on the raw-counter order set in records.cpp.
 */
#include "engine/core/range_stats.hpp"

#include "engine/core/format.hpp"

#include "common/json_writer.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>
#include <variant>
#include <vector>

namespace brenvik::engine {
namespace {

// Client value columns: rtt_avg, rtt_min, rtt_max, then the other latencies.
constexpr std::size_t RTT_AVG = 0;
constexpr std::size_t RTT_MIN = 1;
constexpr std::size_t RTT_MAX = 2;

// Needs at least one value, which the caller checks. For 10, 20, 30, 40 it averages indices 1 and
// 2 and gives 25.
double median_of_sorted(const std::vector<double>& v) {
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// Ranks count from 1, hence the final - 1: 150 values at 99 percent give 148.5, rounded up to rank
// 149, index 148. The clamp keeps the rank inside a non-empty vector, even for 0 percent.
double nearest_rank(const std::vector<double>& sorted, double percent) {
    const auto rank = static_cast<std::size_t>(std::ceil(percent / 100.0 * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

std::optional<double> time_before(const RateBuffer& b, std::size_t row, const std::optional<RawRecord>& predecessor) {
    if (row > 0) return b.time_s[row - 1];
    if (!predecessor || kind_of(*predecessor) != b.kind) return std::nullopt;
    return std::visit([](const auto& r) { return parse_timestamp(r.timestamp); }, *predecessor);
}

std::string clock_of(double seconds) { return clock_hms(civil_from_seconds(seconds)); }

}  // namespace

std::optional<RangeStats> range_stats(const RateBuffer& b, const std::optional<RawRecord>& predecessor, double from_s,
                                      double to_s) {
    if (to_s < from_s) std::swap(from_s, to_s);
    RangeStats s;
    s.kind = b.kind;
    const IncrementReader reader(b, predecessor, true);
    std::vector<double> averages;
    std::optional<std::size_t> first;
    CounterGains gains{};
    s.rtt_min_ns = INFINITY;
    s.rtt_max_ns = -INFINITY;
    for (std::size_t row = 0; row < b.size(); ++row) {
        const double t = b.time_s[row];
        // The negated test also leaves out a NaN time, which read_column stores for an unreadable
        // timestamp. The scan runs to the end, so it doesn't rely on ascending times.
        if (!(t >= from_s && t <= to_s)) continue;
        if (!first) {
            first = row;
            s.start_s = t;
            s.first_sequence = b.sequence[row];
        }
        s.end_s = t;
        s.last_sequence = b.sequence[row];
        ++s.records;
        reader.read(row, gains);
        for (std::size_t k = 0; k < MAX_COUNTERS; ++k) s.gains[k] += gains[k];
        if (b.kind == TagType::Client) {
            averages.push_back(b.values[RTT_AVG][row]);
            s.rtt_min_ns = std::fmin(s.rtt_min_ns, b.values[RTT_MIN][row]);
            s.rtt_max_ns = std::fmax(s.rtt_max_ns, b.values[RTT_MAX][row]);
        }
    }
    if (!first) return std::nullopt;
    const std::optional<double> before = time_before(b, *first, predecessor);
    // With records at 10, 11 and 12 s and a range of 11 to 12, the first gain began at 10, so the
    // span is 2 s, not 1. An earlier time that is missing, NaN or not before start_s leaves start
    // to end.
    s.gain_span_s = s.end_s - (before && *before < s.start_s ? *before : s.start_s);
    if (!averages.empty()) {
        std::sort(averages.begin(), averages.end());
        s.rtt_median_ns = median_of_sorted(averages);
        s.rtt_p99_ns = nearest_rank(averages, 99.0);
    }
    return s;
}

std::string range_stats_json(const RangeStats& s) {
    std::vector<std::pair<std::string_view, std::string>> rows;
    const auto per_second = [&](std::uint64_t n) {
        // A lone record with no earlier time has a zero span; its rate is written as 0 instead of
        // dividing by it.
        return s.gain_span_s > 0.0 ? static_cast<double>(n) / s.gain_span_s : 0.0;
    };
    if (s.kind == TagType::Client) {
        // Indices follow CLIENT_COUNTERS: sent, received, lost, reordered, duplicated. 5 lost of
        // 200 sent is a loss of 2.5 percent; with nothing sent there is no ratio, so a dash stands
        // in.
        const std::uint64_t sent = s.gains[0];
        const std::uint64_t lost = s.gains[2];
        rows = {{"RTT median", format_ms(s.rtt_median_ns) + " ms"},
                {"RTT p99", format_ms(s.rtt_p99_ns) + " ms"},
                {"RTT lowest min", format_ms(s.rtt_min_ns) + " ms"},
                {"RTT highest max", format_ms(s.rtt_max_ns) + " ms"},
                {"Sent", std::to_string(sent)},
                {"Received", std::to_string(s.gains[1])},
                {"Lost", std::to_string(lost)},
                {"Reordered", std::to_string(s.gains[3])},
                {"Duplicated", std::to_string(s.gains[4])},
                {"Loss", sent > 0 ? fixed(100.0 * static_cast<double>(lost) / static_cast<double>(sent), 2) + " %"
                                  : std::string("\xE2\x80\x93")}};
    } else {
        rows = {{"Received", std::to_string(s.gains[0])},
                {"Sent", std::to_string(s.gains[1])},
                {"Receive errors", std::to_string(s.gains[2])},
                {"Send errors", std::to_string(s.gains[3])},
                {"Decode errors", std::to_string(s.gains[4])},
                {"Invalid keys", std::to_string(s.gains[5])},
                {"Mean received", fixed(per_second(s.gains[0]), 1) + " pps"},
                {"Mean sent", fixed(per_second(s.gains[1]), 1) + " pps"}};
    }

    std::string out;
    json::Writer w(out);
    w.begin_object();
    const std::pair<std::string_view, std::string> texts[] = {
        {"start", clock_of(s.start_s)}, {"end", clock_of(s.end_s)}, {"span", duration_words(s.end_s - s.start_s)}};
    for (const auto& [key, text] : texts) {
        w.key(key);
        w.string(text);
    }
    const std::pair<std::string_view, std::uint64_t> counts[] = {
        {"records", s.records}, {"first_sequence", s.first_sequence}, {"last_sequence", s.last_sequence}};
    for (const auto& [key, n] : counts) {
        w.key(key);
        w.unsigned_int(n);
    }
    w.key("rows");
    w.begin_array();
    for (const auto& [label, text] : rows) {
        w.begin_array();
        w.string(label);
        w.string(text);
        w.end_array();
    }
    w.end_array();
    w.key("figures");
    w.begin_object();
    const auto table = attributes_of(s.kind);
    // The client table lists its seven latencies before the counters, so counter k is named at 7 +
    // k; the server table starts with its counters.
    const std::size_t first_counter = s.kind == TagType::Client ? RTT_ATTRIBUTES : 0;
    for (std::size_t k = 0; k < counter_count(s.kind); ++k) {
        w.key(table[first_counter + k].name);
        w.unsigned_int(s.gains[k]);
    }
    // gain_span_s has to stay last, because a server range starts the loop at the final entry.
    // That also keeps its infinite rtt_min_ns and rtt_max_ns out of the JSON, which has no way to
    // write infinity.
    const std::pair<std::string_view, double> rtt[] = {{"rtt_median_ns", s.rtt_median_ns},
                                                       {"rtt_p99_ns", s.rtt_p99_ns},
                                                       {"rtt_min_ns", s.rtt_min_ns},
                                                       {"rtt_max_ns", s.rtt_max_ns},
                                                       {"gain_span_s", s.gain_span_s}};
    // Server ranges have no round trips: only the span.
    for (std::size_t i = s.kind == TagType::Client ? 0 : std::size(rtt) - 1; i < std::size(rtt); ++i) {
        w.key(rtt[i].first);
        w.floating(rtt[i].second);
    }
    w.end_object();
    w.end_object();
    return out;
}

}  // namespace brenvik::engine
