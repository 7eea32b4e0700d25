#pragma once
// The records of the Morvantile API as the server reads and writes them. Each has a
// field table (records.cpp) that drives the strict reader and the sorted writer.

#include "common/json_schema.hpp"
#include "common/stat_type.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace brenvik {

struct TagsResponse {
    std::vector<std::string> tags;
    std::string type;
    std::uint64_t count = 0;
};

struct LatestMetadata {
    std::uint64_t capacity = 0;
    std::uint64_t min_sequence = 0;
    std::uint64_t max_sequence = 0;
    std::uint64_t count = 0;
};

struct ClientStatsRecord {
    std::string timestamp;
    std::string event;
    std::string tag;
    std::uint64_t sequence = 0;
    std::uint64_t uptime_ms = 0;
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    std::uint64_t rtt_avg_ns = 0;
    std::uint64_t rtt_min_ns = 0;
    std::uint64_t rtt_max_ns = 0;
    std::uint64_t rtt_p50_ns = 0;
    std::uint64_t rtt_p90_ns = 0;
    std::uint64_t rtt_p95_ns = 0;
    std::uint64_t rtt_p99_ns = 0;
    std::uint64_t lost = 0;
    std::uint64_t reordered = 0;
    std::uint64_t duplicated = 0;
    std::uint64_t too_low = 0;
    std::uint64_t too_high = 0;
    std::uint64_t send_error = 0;
    std::uint64_t recv_error = 0;
    std::uint64_t icmp_port_unreachable = 0;
    std::uint64_t icmp_host_unreachable = 0;
    std::uint64_t icmp_network_unreachable = 0;
};

struct ServerStatsRecord {
    std::string timestamp;
    std::string event;
    std::string tag;
    std::uint64_t sequence = 0;
    std::uint64_t uptime_ms = 0;
    std::uint64_t packets_received = 0;
    std::uint64_t packets_sent = 0;
    std::uint64_t invalid_key = 0;
    std::uint64_t decode_error = 0;
    std::uint64_t recv_error = 0;
    std::uint64_t send_error = 0;
};

// The answer of "latest", "oldest" and "sequence": one shape for both tag types.
template <class Record>
struct RecordsResponse {
    std::vector<Record> records;
    std::optional<LatestMetadata> metadata;
};

// Named after "latest", the first of the three, but the answer of all of them.
using LatestResponse = RecordsResponse<ClientStatsRecord>;
using ServerLatestResponse = RecordsResponse<ServerStatsRecord>;

// The record and the records answer of a tag type.
template <StatType T>
using StatsRecordOf = std::conditional_t<T == StatType::Client, ClientStatsRecord, ServerStatsRecord>;
template <StatType T>
using RecordsResponseOf = RecordsResponse<StatsRecordOf<T>>;

struct TagStatus {
    std::uint64_t lost = 0;
    std::uint64_t reordered = 0;
    std::uint64_t duplicated = 0;
    std::uint64_t recv_error = 0;
    std::uint64_t send_error = 0;
};

struct StatusEnvelope {
    std::optional<TagStatus> status;
};

// The body of the series call; written in member order, not sorted.
struct SeriesRequest {
    std::string type;
    std::vector<std::string> after;
    std::vector<std::string> fields;
    std::optional<std::string> time;
    std::optional<std::uint64_t> limit;
};

struct Series {
    std::string tag;
    std::uint64_t cursor = 0;
    std::string run;
    bool reset = false;
    std::string next;
    std::uint64_t min_sequence = 0;
    std::uint64_t max_sequence = 0;
    bool gap = false;
    bool truncated = false;
    std::vector<std::uint64_t> sequence;
    std::optional<std::vector<std::string>> timestamp;  // null reads as missing
    std::optional<std::optional<std::string>> t0;       // missing, null, or a string
    std::optional<std::vector<std::int64_t>> dt_ms;     // null reads as missing
    std::vector<bool> restart;
    json::Columns columns;  // every member not listed above, sorted by name
};

struct SeriesResponse {
    std::vector<std::string> fields;
    std::vector<Series> series;
    std::vector<std::string> missing;
    std::vector<std::string> busy;
    std::vector<std::string> failed;
};

// About how many bytes the answer takes written out again, so that the output is
// reserved once instead of growing (and being copied) as it is written.
std::size_t encoded_size_hint(const LatestResponse& r);
std::size_t encoded_size_hint(const ServerLatestResponse& r);
std::size_t encoded_size_hint(const SeriesResponse& r);
std::size_t encoded_size_hint(const SeriesRequest& r);

const json::RecordDesc& json_record(const TagsResponse*);
const json::RecordDesc& json_record(const LatestMetadata*);
const json::RecordDesc& json_record(const ClientStatsRecord*);
const json::RecordDesc& json_record(const ServerStatsRecord*);
const json::RecordDesc& json_record(const LatestResponse*);
const json::RecordDesc& json_record(const ServerLatestResponse*);
const json::RecordDesc& json_record(const TagStatus*);
const json::RecordDesc& json_record(const StatusEnvelope*);
const json::RecordDesc& json_record(const SeriesRequest*);
const json::RecordDesc& json_record(const Series*);
const json::RecordDesc& json_record(const SeriesResponse*);

}  // namespace brenvik
