#pragma once
// The simulator's command line: data shape, cadence, authorization and fault injection.

#include "sim/incidents.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brenvik::sim {

struct SimOptions {
    std::string listen = "127.0.0.1:3000";
    std::optional<std::string> secret;  // Basic authorization "brenvik:<secret>" required when set
    std::uint64_t servers = 16;
    std::uint64_t clients = 48;
    std::uint64_t seed = 1;
    std::uint64_t interval_ms = 1000;
    std::uint64_t history = 3600;   // records held per tag
    std::uint64_t backfill = 3600;  // records held at start (at most `history`)
    std::uint64_t restart_every = 0;  // 0: restarts at random
    unsigned threads = 0;             // 0: one per processor
    // Fault injection.
    std::uint64_t latency_ms = 0;
    std::vector<std::string> latency_paths;  // endpoints whose answers wait; empty: all
    std::optional<unsigned> fail_status;
    std::vector<std::string> fail_paths;  // endpoint names ("series") or "*"
    std::vector<std::string> fail_tags;   // requests naming one of these tags fail
    std::string fail_body = "simulated failure";
    std::vector<std::string> malformed_paths;
    // Failures and malformed answers happen only this many milliseconds after start.
    std::uint64_t faults_from_ms = 0;
    std::optional<std::uint64_t> faults_until_ms;
    std::vector<std::string> busy_tags;
    std::vector<std::string> failed_tags;
    bool invalid_tags = false;
    // Incidents staged on named tags.
    Incidents incidents;
    bool unlist_stopped = false;  // stopped tags leave the tag lists when they stop
};

// Help and errors end the process: text for stdout (status 0) or stderr (status 2).
struct OptionsExit {
    int status;
    std::string out;
    std::string err;
};

// `args` excludes the program name.
std::variant<SimOptions, OptionsExit> parse_options(std::span<const std::string_view> args);

extern const std::string_view SIM_HELP;

}  // namespace brenvik::sim
