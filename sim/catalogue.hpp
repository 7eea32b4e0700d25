#pragma once
// The simulated tags: their names and the constant parameters each tag's data is drawn
// from (profile, cadence phase, counter rates, burst and restart odds).

#include "common/stat_type.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brenvik::sim {

// Counters of a record, in the record's field order.
inline constexpr std::size_t MAX_COUNTERS = 12;
inline constexpr std::array<std::string_view, 12> CLIENT_COUNTERS{
    "sent",      "received",   "lost",       "reordered",  "duplicated",
    "too_low",   "too_high",   "send_error", "recv_error", "icmp_port_unreachable",
    "icmp_host_unreachable",   "icmp_network_unreachable"};
inline constexpr std::array<std::string_view, 6> SERVER_COUNTERS{
    "packets_received", "packets_sent", "invalid_key", "decode_error", "recv_error", "send_error"};
inline constexpr std::array<std::string_view, 7> RTT_FIELDS{
    "rtt_avg_ns", "rtt_min_ns", "rtt_max_ns", "rtt_p50_ns", "rtt_p90_ns", "rtt_p95_ns", "rtt_p99_ns"};

namespace client_counter {
enum : std::size_t { sent, received, lost, reordered, duplicated, too_low, too_high, send_error, recv_error,
                     icmp_port, icmp_host, icmp_network };
}
namespace server_counter {
enum : std::size_t { packets_received, packets_sent, invalid_key, decode_error, recv_error, send_error };
}

constexpr std::size_t counter_count(StatType t) { return t == StatType::Client ? 12 : 6; }

// One independent counter. Its steady part telescopes: the running total over (a, b] is
// base(b) - base(a) with base(k) = (rate * k + noise(k)) / divisor, noise in [0, jitter],
// so any total is O(1) to compute and increments stay within [(rate-jitter)/divisor,
// (rate+jitter)/divisor + 1]. Bursts add up to 2 * burst_max per record inside burst windows.
struct CounterModel {
    std::uint64_t rate = 0;
    std::uint64_t jitter = 0;  // at most `rate`, so increments never go negative
    std::uint64_t divisor = 1;
    std::uint64_t burst_max = 0;
};

// A staged stretch of sequences [first, last] during which one counter rises on every record;
// its increments replace the counter's own there.
struct Episode {
    std::size_t counter = 0;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t share_permille = 0;  // lost, invalid_key, decode_error: a share of the packets
    std::uint64_t lambda = 0;          // other counters: mean increment
};

enum class Profile : std::uint8_t { Healthy, Lossy, Flaky, Erroring };

struct TagModel {
    std::string name;
    StatType type = StatType::Client;
    Profile profile = Profile::Healthy;
    std::uint64_t key = 0;          // hash of (seed, type, index): the root of all this tag's noise
    std::uint64_t seq0 = 0;         // the newest sequence at start
    std::uint64_t phase_ms = 0;     // how long before start that record was taken
    std::uint64_t rtt_base_ns = 0;  // client tags only
    std::uint32_t restart_permille = 0;  // odds of a probe restart per restart epoch
    std::uint32_t restart_phase = 0;     // offsets the forced restarts so tags do not restart together
    std::uint32_t burst_permille = 0;    // odds of a burst per burst segment
    std::array<CounterModel, MAX_COUNTERS> counters{};  // derived counters keep an all-zero model
    std::vector<Episode> episodes;                      // sorted by counter, then first
    std::optional<std::int64_t> stop_ms;                // Unix time of the last record it may take
};

// `count` tags of one type, named like "edge-fra-01" (servers) or "lab_client_007" (clients).
std::vector<TagModel> build_tags(StatType type, std::uint64_t count, std::uint64_t seed, std::uint64_t interval_ms,
                                 std::uint64_t backfill);

// Names that break the tag rule (a space, 65 characters, markup, empty, non-ASCII), for
// testing that consumers drop them.
std::vector<std::string> invalid_tag_names();

// The largest increment a counter's steady part can have, and the smallest.
std::uint64_t base_increment_max(const CounterModel& m);
std::uint64_t base_increment_min(const CounterModel& m);

}  // namespace brenvik::sim
