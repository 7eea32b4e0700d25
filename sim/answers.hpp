#pragma once
// The JSON bodies of the record endpoints: tag lists, record pages with their metadata,
// and status. Members are written in byte order of their keys.

#include "sim/generator.hpp"

#include "common/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik::sim {

enum class Direction : std::uint8_t { Forward, Backward };

// The most records one answer carries, whatever the limit asked: keeps every answer bounded
// when --history is large.
inline constexpr std::uint64_t MAX_PAGE_RECORDS = 20'000;

// Which held records a page request selects: consecutive sequences, oldest first.
struct Page {
    std::uint64_t first = 0;
    std::uint64_t count = 0;
};
Page latest_page(const Window& w, std::uint64_t limit);
Page oldest_page(const Window& w, std::uint64_t limit);
// Forward: from `seq` upwards; backward: up to `seq` downwards (both inclusive).
Page sequence_page(const Window& w, std::uint64_t seq, std::uint64_t limit, Direction direction);

// The `type` of a request, or the message of the 400 that refuses it.
Result<StatType, std::string> requested_type(std::string_view text);

std::string tags_json(const std::vector<std::string>& tags, StatType type);

// {"metadata":{...},"records":[...]}; an unknown tag (null) gives {"records":[]}.
std::string records_json(const Generator& gen, const TagModel* tag, const Window& w, const Page& page);

// {"status":{...}} from the newest record's totals, or {"status":null}.
std::string status_json(const Generator& gen, const TagModel* tag, std::int64_t now_ms);

// What a value column holds for a field name.
enum class ColumnKind : std::uint8_t { Counter, Rtt, Uptime, Event, Named, Unknown };
struct Column {
    ColumnKind kind = ColumnKind::Unknown;
    std::uint8_t index = 0;  // counter or RTT_FIELDS index
};
Column column_of(StatType type, std::string_view field);

}  // namespace brenvik::sim
