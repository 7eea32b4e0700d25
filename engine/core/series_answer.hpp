#pragma once
// The series API's answer as the live follow reads it: one entry per answered tag, its
// rows as columns. Value columns arrive as compact JSON text and are read into doubles
// only for the fields the engine asked for.

#include "common/json_schema.hpp"

#include <cstdint>
#include <string>
#include <string_view>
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
    std::vector<std::string> timestamp;
    std::vector<std::uint64_t> sequence;
    std::vector<bool> restart;
    json::Columns columns;  // every other member, by name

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

// One value column read for `rows` rows: NaN where the column is missing, too short, null
// or not a number at that row.
std::vector<double> value_column(const SeriesEntry& entry, std::string_view field, std::size_t rows);

}  // namespace brenvik::engine
