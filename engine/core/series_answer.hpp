#pragma once
// The series API's answer as the live follow reads it: one entry per answered tag, its
// rows as columns. The value columns of the fields the engine asks for are read straight
// into doubles (NaN where a row has no number); other members are skipped.

#include "engine/core/attributes.hpp"

#include "common/json_schema.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace brenvik::engine {

struct SeriesEntry {
    std::string tag;
    std::uint64_t cursor = 0;
    std::string run;
    bool reset = false;
    std::string next;
    std::uint64_t min_sequence = 0;
    std::uint64_t max_sequence = 0;
    bool gap = false;
    bool truncated = false;
    json::TextColumn timestamp;
    std::vector<std::uint64_t> sequence;
    std::vector<bool> restart;
    // Client fields: increments of the five counters, then the seven latencies (ns).
    json::NumberColumn sent, received, lost, reordered, duplicated;
    json::NumberColumn rtt_avg_ns, rtt_min_ns, rtt_max_ns, rtt_p50_ns, rtt_p90_ns, rtt_p95_ns, rtt_p99_ns;
    // Server fields: increments.
    json::NumberColumn packets_received, packets_sent, invalid_key, decode_error, recv_error, send_error;

    // Rows are the shorter of the timestamp and sequence columns.
    std::size_t rows() const { return std::min(timestamp.size(), sequence.size()); }
};

struct SeriesEnvelope {
    std::vector<std::string> fields;
    std::vector<SeriesEntry> series;
    std::vector<std::string> missing;
    std::vector<std::string> busy;
    std::vector<std::string> failed;
};

const json::RecordDesc& json_record(const SeriesEntry*);
const json::RecordDesc& json_record(const SeriesEnvelope*);

// The value column behind each rate-buffer column of a kind, in attribute-table order.
std::span<json::NumberColumn SeriesEntry::* const> value_columns(TagType kind);

// Row `row` of a column: NaN where the column is too short or held no number.
inline double column_value(const json::NumberColumn& column, std::size_t row) {
    return row < column.values.size() ? column.values[row] : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace brenvik::engine
