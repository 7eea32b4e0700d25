#pragma once
// Synthetic panel states and series answers shared by the native benchmarks and the
// benchmark build of the WebAssembly module, so that both sides measure the same data.

#include "engine/core/format.hpp"
#include "engine/core/panel.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik::bench {

using engine::Panel;
using engine::RateBuffer;
using engine::TagType;

// "2024-05-01T12:00:10.250Z" for a time in milliseconds since the epoch.
inline std::string rfc3339_ms(std::int64_t unix_ms) {
    const engine::CivilTime c = engine::civil_from_seconds(static_cast<double>(unix_ms) / 1000.0);
    char ms[8];
    std::snprintf(ms, sizeof ms, ".%03dZ", static_cast<int>(((unix_ms % 1000) + 1000) % 1000));
    return engine::date_ymd(c) + "T" + engine::clock_hms(c) + ms;
}

// The value of attribute `a` at point `i`; bench/draw/static/bench.mjs draws the same shape.
inline double synthetic_value(TagType type, std::size_t a, std::size_t i) {
    const double base = a < engine::RTT_ATTRIBUTES && type == TagType::Client ? 2e7 + 1e6 * a : 50.0 + 5 * a;
    const double x = static_cast<double>(i);
    return base * (1.0 + 0.3 * std::sin(x * 0.01 + a) + 0.1 * std::sin(x * 0.37 * (a + 1)));
}

struct FillSpec {
    std::size_t count = 0;
    std::uint64_t first_seq = 1;
    std::int64_t first_time_ms = 1'700'000'000'000;
    std::int64_t step_ms = 1000;
    std::optional<std::size_t> view_start;  // buffer index of a pinned view; none: the view follows the live edge
    std::uint32_t view_size = 300;
    bool all_series = true;      // false: the attributes the panel already shows
    bool holds_oldest = true;    // the buffer starts at the oldest record the upstream keeps
};

// Replaces the panel's records and view with `spec`'s, as a load or paging would leave them
// (raw counters known, no live cursor, no hover).
inline void fill_panel(Panel& p, const FillSpec& spec) {
    RateBuffer b;
    b.kind = p.tag_type;
    b.reserve(spec.count);
    const std::size_t columns = engine::attributes_of(p.tag_type).size();
    const std::size_t counters = engine::counter_count(p.tag_type);
    const std::size_t first_counter = columns - counters;
    for (std::size_t i = 0; i < spec.count; ++i) {
        const std::int64_t t_ms = spec.first_time_ms + static_cast<std::int64_t>(i) * spec.step_ms;
        b.time_s.push_back(static_cast<double>(t_ms) / 1000.0);
        b.sequence.push_back(spec.first_seq + i);
        b.timestamp.push_back(rfc3339_ms(t_ms));
        for (std::size_t a = 0; a < columns; ++a) b.values[a].push_back(synthetic_value(p.tag_type, a, i));
        for (std::size_t k = 0; k < counters; ++k) {
            const double per_s = b.values[first_counter + k].back();
            const std::uint64_t before = i == 0 ? 1'000'000 : b.counters[k].back();
            b.counters[k].push_back(before + static_cast<std::uint64_t>(per_s * static_cast<double>(spec.step_ms) / 1000.0));
        }
        b.counters_known.push_back(1);
    }
    const std::uint64_t last_seq = spec.first_seq + spec.count - 1;
    p.buffer = std::move(b);
    p.viewport_size = spec.view_size;
    p.viewport_seq_start.reset();
    if (spec.view_start) p.viewport_seq_start = spec.first_seq + *spec.view_start;
    p.seq_min = spec.first_seq;
    p.seq_max = last_seq;
    p.global_seq_min = spec.holds_oldest ? spec.first_seq : 1;
    p.global_seq_max = last_seq;
    p.at_live = true;
    p.at_oldest = spec.holds_oldest;
    p.live_cursor.reset();
    p.hover_index.reset();
    p.oldest_boundary.reset();
    p.newest_boundary.reset();
    p.dragging = false;
    p.fetching = false;
    if (spec.all_series) p.active = (engine::AttributeSet{1} << columns) - 1;
}

// Makes the error counters of a client panel filled by fill_panel quiet but for `episodes`
// bursts of three records spread evenly over the buffer, each gaining 5 per record: that
// many error episodes, as the incident overlay draws them.
inline void add_error_bursts(Panel& p, std::size_t episodes) {
    RateBuffer& b = p.buffer;
    const std::size_t n = b.size();
    if (p.tag_type != TagType::Client || episodes == 0 || n < 3 * episodes) return;
    const std::size_t stride = n / episodes;
    for (std::size_t k = engine::FIRST_ERROR_COUNTER; k < engine::counter_count(TagType::Client); ++k) {
        auto& rate = b.values[engine::RTT_ATTRIBUTES + k];
        std::uint64_t total = 1'000'000;
        for (std::size_t i = 0; i < n; ++i) {
            const bool burst = i % stride < 3 && i / stride < episodes;
            if (burst) total += 5;
            b.counters[k][i] = total;
            rate[i] = burst ? 5.0 : 0.0;
        }
    }
}

inline std::string series_tag(std::size_t i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "bench-%02zu", i);
    return buf;
}

// The next poll answer for `tags` client tags series_tag(0..), as the server writes it
// (keys sorted, compact): `rows` rows per tag continuing a panel filled with
// FillSpec{count = after - first_seq + 1, first_time_ms, step_ms}, sequences after `after`.
// Values vary by tag and row the way probe statistics do (increments and nanoseconds).
inline std::string series_answer(std::size_t tags, std::size_t rows, std::uint64_t after, std::int64_t last_time_ms,
                                 std::int64_t step_ms) {
    static constexpr std::string_view FIELDS[] = {"sent",       "received",   "lost",       "reordered",
                                                  "duplicated", "rtt_avg_ns", "rtt_min_ns", "rtt_max_ns",
                                                  "rtt_p50_ns", "rtt_p90_ns", "rtt_p95_ns", "rtt_p99_ns"};
    // Sorted member order of one entry; value columns are FIELDS indexes, others named.
    static constexpr std::string_view KEYS[] = {
        "cursor",     "duplicated", "gap",        "lost",       "max_sequence", "min_sequence", "next",
        "received",   "reordered",  "reset",      "restart",    "rtt_avg_ns",   "rtt_max_ns",   "rtt_min_ns",
        "rtt_p50_ns", "rtt_p90_ns", "rtt_p95_ns", "rtt_p99_ns", "run",          "sent",         "sequence",
        "tag",        "timestamp",  "truncated"};
    std::string out = R"({"busy":[],"failed":[],"fields":[)";
    for (std::size_t f = 0; f < std::size(FIELDS); ++f) {
        if (f) out += ',';
        out += '"';
        out += FIELDS[f];
        out += '"';
    }
    out += R"(],"missing":[],"series":[)";
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    auto noise = [&state](std::uint64_t range) {  // xorshift: deterministic on every platform
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return range == 0 ? 0 : state % range;
    };
    const std::uint64_t last = after + rows;
    for (std::size_t t = 0; t < tags; ++t) {
        const std::string tag = series_tag(t);
        char run[17];
        std::snprintf(run, sizeof run, "%016llx", static_cast<unsigned long long>(0x5eed0000ULL + t * 7919));
        std::vector<std::uint64_t> rtt(rows);
        std::vector<std::uint64_t> sent(rows);
        std::vector<std::uint64_t> lost(rows);
        for (std::size_t r = 0; r < rows; ++r) {
            rtt[r] = 18'000'000 + 250'000 * t + noise(6'000'000);
            sent[r] = 100 + noise(3);
            lost[r] = noise(20) == 0 ? noise(4) : 0;
        }
        auto column = [&](auto value) {
            out += '[';
            for (std::size_t r = 0; r < rows; ++r) {
                if (r) out += ',';
                out += std::to_string(value(r));
            }
            out += ']';
        };
        out += t ? ",{" : "{";
        for (std::size_t k = 0; k < std::size(KEYS); ++k) {
            const std::string_view key = KEYS[k];
            if (k) out += ',';
            out += '"';
            out += key;
            out += "\":";
            if (key == "cursor") {
                out += std::to_string(after);
            } else if (key == "gap" || key == "reset" || key == "truncated") {
                out += "false";
            } else if (key == "max_sequence") {
                out += std::to_string(last);
            } else if (key == "min_sequence") {
                out += "1";
            } else if (key == "next") {
                out += '"' + tag + ':' + run + ':' + std::to_string(last) + '"';
            } else if (key == "run") {
                out += '"' + std::string(run) + '"';
            } else if (key == "tag") {
                out += '"' + tag + '"';
            } else if (key == "restart") {
                out += '[';
                for (std::size_t r = 0; r < rows; ++r) out += r ? ",false" : "false";
                out += ']';
            } else if (key == "sequence") {
                column([&](std::size_t r) { return after + 1 + r; });
            } else if (key == "timestamp") {
                out += '[';
                for (std::size_t r = 0; r < rows; ++r) {
                    if (r) out += ',';
                    out += '"' + rfc3339_ms(last_time_ms + static_cast<std::int64_t>(r + 1) * step_ms + 250) + '"';
                }
                out += ']';
            } else if (key == "sent") {
                column([&](std::size_t r) { return sent[r]; });
            } else if (key == "received") {
                column([&](std::size_t r) { return sent[r] - lost[r]; });
            } else if (key == "lost") {
                column([&](std::size_t r) { return lost[r]; });
            } else if (key == "reordered" || key == "duplicated") {
                column([&](std::size_t r) { return lost[r] > 2 ? std::uint64_t{1} : std::uint64_t{0}; });
            } else {
                // The latencies: spread around the row's mean, in percentile order.
                const std::uint64_t offset = key == "rtt_min_ns"   ? 0
                                             : key == "rtt_p50_ns" ? 2'000'000
                                             : key == "rtt_avg_ns" ? 2'200'000
                                             : key == "rtt_p90_ns" ? 4'100'000
                                             : key == "rtt_p95_ns" ? 5'300'000
                                             : key == "rtt_p99_ns" ? 7'900'000
                                                                   : 11'000'000;
                column([&](std::size_t r) { return rtt[r] + offset + noise(90'000); });
            }
        }
        out += '}';
    }
    return out + "]}";
}

// One live-follow poll as the series benchmarks run it: LIVE_PANELS panels, each on its own
// tag and following the live edge of a freshly loaded buffer, and the answer that
// continues every one of them by ANSWER_ROWS rows.
inline constexpr std::size_t LIVE_PANELS = 64;
inline constexpr std::size_t ANSWER_ROWS = 360;
inline constexpr FillSpec LIVE_FILL{.count = 600,
                                    .first_seq = 100'001,
                                    .first_time_ms = 1'714'560'000'000,
                                    .step_ms = 10'000,
                                    .view_start = std::nullopt,
                                    .view_size = 300,
                                    .all_series = false,
                                    .holds_oldest = false};

inline std::uint64_t live_fill_last_seq() { return LIVE_FILL.first_seq + LIVE_FILL.count - 1; }

inline std::string live_poll_answer() {
    const std::int64_t last_ms =
        LIVE_FILL.first_time_ms + static_cast<std::int64_t>(LIVE_FILL.count - 1) * LIVE_FILL.step_ms;
    return series_answer(LIVE_PANELS, ANSWER_ROWS, live_fill_last_seq(), last_ms, LIVE_FILL.step_ms);
}

// The pan and zoom benchmarks' panel: 12 client series, a view of 100,000 records pinned
// in the middle of a 200,000-record buffer (one view of room on each side, the most the
// buffer plan keeps), records 1 s apart. bench/draw/static/bench.mjs gives uPlot the same.
inline constexpr FillSpec PAN_FILL{.count = 200'000,
                                   .first_seq = 1,
                                   .first_time_ms = 1'700'000'000'000,
                                   .step_ms = 1000,
                                   .view_start = 50'000,
                                   .view_size = 100'000,
                                   .all_series = true,
                                   .holds_oldest = true};
inline constexpr double PAN_CANVAS_WIDTH = 800;
inline constexpr double PAN_CANVAS_HEIGHT = 300;
inline constexpr double PAN_START_X = 400;

// Pointer x of pan step `step` (from 1): 4 px steps swinging 100 px either side of the
// press, so that every step moves the view and none reaches the buffer's ends.
inline double pan_x(std::size_t step) {
    const long p = static_cast<long>(step % 100);
    const long swing = p <= 25 ? p : p <= 75 ? 50 - p : p - 100;
    return PAN_START_X + 4.0 * static_cast<double>(swing);
}

// FNV-1a, 32 bits: shows that two sides of a benchmark read the same bytes.
inline std::uint32_t fnv1a32(std::string_view bytes) {
    std::uint32_t h = 2166136261u;
    for (const char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h;
}

}  // namespace brenvik::bench
