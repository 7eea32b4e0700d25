#pragma once
// Records as pure functions of (seed, tag, sequence): restarts, running totals, bursts,
// round-trip times and timestamps are computed on demand, and what a tag holds follows
// from the wall clock alone. Nothing per tag changes after start-up.

#include "sim/catalogue.hpp"
#include "sim/incidents.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brenvik::sim {

// Sequences are grouped for the odds of a restart (one chance per epoch) and of a burst
// (one chance per segment). Every tag restarts at least once per MAX_RUN_EPOCHS epochs,
// which bounds the work of finding a run's start and of summing its bursts.
inline constexpr std::uint64_t RESTART_EPOCH = 1024;
inline constexpr std::uint64_t MAX_RUN_EPOCHS = 32;
inline constexpr std::uint64_t BURST_SEGMENT = 256;

struct Record {
    std::uint64_t sequence = 0;
    std::uint64_t run_start = 0;  // sequence of the run's first record
    std::int64_t time_ms = 0;     // Unix time in milliseconds
    std::uint64_t uptime_ms = 0;
    std::array<std::uint64_t, MAX_COUNTERS> totals{};  // running totals since the run began
    std::array<std::uint64_t, 7> rtt_ns{};             // in RTT_FIELDS order; client tags only
    bool restart() const { return sequence == run_start; }
};

// The records a tag holds at one moment; empty when count is 0.
struct Window {
    std::uint64_t min_seq = 0;
    std::uint64_t max_seq = 0;
    std::uint64_t count = 0;
};

struct GeneratorParams {
    std::uint64_t seed = 1;
    std::uint64_t servers = 0;
    std::uint64_t clients = 0;
    std::uint64_t interval_ms = 1000;
    std::uint64_t history = 3600;
    std::uint64_t backfill = 3600;
    std::int64_t start_ms = 0;  // the moment the back-filled history ends
    // Non-zero: every tag restarts exactly at the sequences divisible by it, instead of at
    // random (for tests that need a restart on cue).
    std::uint64_t restart_every = 0;
    Incidents incidents;
};

class Generator {
public:
    explicit Generator(const GeneratorParams& params);

    // Why the incidents cannot be staged (an unknown tag, a counter the tag lacks, bad or
    // overlapping sequences); empty when they all were.
    const std::vector<std::string>& incident_errors() const { return incident_errors_; }

    const std::vector<TagModel>& tags(StatType type) const {
        return type == StatType::Client ? clients_ : servers_;
    }
    const TagModel* find(StatType type, std::string_view name) const;
    std::uint64_t history() const { return params_.history; }
    std::int64_t start_ms() const { return params_.start_ms; }

    Window window(const TagModel& tag, std::int64_t now_ms) const;

    // Any sequence can be computed, held or not.
    Record record(const TagModel& tag, std::uint64_t seq) const;
    // The record after `r`, from `r` in O(1): what paging and series use.
    void advance(const TagModel& tag, Record& r) const;
    // `count` consecutive records from `first`.
    std::vector<Record> range(const TagModel& tag, std::uint64_t first, std::uint64_t count) const;

    std::uint64_t run_start(const TagModel& tag, std::uint64_t seq) const;
    // 16 lower-case hexadecimal digits naming the run that starts at `run_start`.
    std::string run_id(const TagModel& tag, std::uint64_t run_start) const;
    std::int64_t time_ms(const TagModel& tag, std::uint64_t seq) const;
    bool in_burst(const TagModel& tag, std::uint64_t seq) const;

private:
    struct Burst {
        std::uint64_t first = 0;
        std::uint64_t last = 0;  // inclusive
    };
    std::optional<Burst> burst_of_segment(const TagModel& tag, std::uint64_t segment) const;
    std::uint64_t burst_lambda(const TagModel& tag, std::size_t counter, std::uint64_t segment) const;
    std::uint64_t burst_noise(const TagModel& tag, std::size_t counter, std::uint64_t segment, std::uint64_t lambda,
                              std::uint64_t k) const;
    // Sum of a counter's burst increments over [a, b].
    std::uint64_t burst_sum(const TagModel& tag, std::size_t counter, std::uint64_t a, std::uint64_t b) const;
    std::uint64_t burst_increment(const TagModel& tag, std::size_t counter, std::uint64_t k) const;
    std::uint64_t base(const TagModel& tag, std::size_t counter, std::uint64_t k) const;
    std::optional<std::uint64_t> restart_in_epoch(const TagModel& tag, std::uint64_t epoch) const;
    bool restarts_at(const TagModel& tag, std::uint64_t seq) const;
    std::uint64_t uptime_ms(const TagModel& tag, std::uint64_t seq, std::uint64_t run_start) const;
    void derive(const TagModel& tag, Record& r) const;
    void fill_rtt(const TagModel& tag, Record& r) const;
    void stage(std::vector<TagModel>& tags);
    const Episode* episode_at(const TagModel& tag, std::size_t counter, std::uint64_t seq) const;
    // The counter's own increments summed over [a, b], and an episode's.
    std::uint64_t own_sum(const TagModel& tag, std::size_t counter, std::uint64_t a, std::uint64_t b) const;
    std::uint64_t episode_sum(const TagModel& tag, const Episode& e, std::uint64_t a, std::uint64_t b) const;

    GeneratorParams params_;
    std::vector<TagModel> servers_;
    std::vector<TagModel> clients_;
    std::unordered_map<std::string_view, std::uint32_t> server_index_;
    std::unordered_map<std::string_view, std::uint32_t> client_index_;
    std::vector<std::string> incident_errors_;
};

// "2025-01-31T08:15:00.123Z"
std::string format_rfc3339_ms(std::int64_t unix_ms);

}  // namespace brenvik::sim
