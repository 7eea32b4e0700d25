#pragma once
// Records as the record API sends them, the columnar rate buffer, and the pure steps
// that turn one into the other: timestamp parsing, rate conversion, tag encoding.

#include "engine/core/attributes.hpp"
#include "common/column.hpp"

#include "common/data_response.hpp"
#include "common/json_schema.hpp"
#include "common/result.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brenvik::engine {

struct ClientGraphPoint {
    std::string timestamp;
    std::uint64_t sequence = 0;
    std::uint64_t rtt_avg_ns = 0;
    std::uint64_t rtt_min_ns = 0;
    std::uint64_t rtt_max_ns = 0;
    std::uint64_t rtt_p50_ns = 0;
    std::uint64_t rtt_p90_ns = 0;
    std::uint64_t rtt_p95_ns = 0;
    std::uint64_t rtt_p99_ns = 0;
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    std::uint64_t lost = 0;
    std::uint64_t reordered = 0;
    std::uint64_t duplicated = 0;
};

struct ServerGraphPoint {
    std::string timestamp;
    std::uint64_t sequence = 0;
    std::uint64_t packets_received = 0;
    std::uint64_t packets_sent = 0;
    std::uint64_t invalid_key = 0;
    std::uint64_t decode_error = 0;
    std::uint64_t recv_error = 0;
    std::uint64_t send_error = 0;
};

const json::RecordDesc& json_record(const ClientGraphPoint*);
const json::RecordDesc& json_record(const ServerGraphPoint*);

using ClientDataResponse = DataResponse<ClientGraphPoint>;
using ServerDataResponse = DataResponse<ServerGraphPoint>;

using RawRecord = std::variant<ClientGraphPoint, ServerGraphPoint>;

// Raw counters per record, in attribute-table order: the five client counters (the value
// columns after the latencies) or the six server counters.
inline constexpr std::size_t MAX_COUNTERS = 6;
std::size_t counter_count(TagType kind);
// A raw record's counters in that order (unused entries 0) and its kind.
std::array<std::uint64_t, MAX_COUNTERS> counters_of(const RawRecord& record);
TagType kind_of(const RawRecord& record);

// The record buffer, one column per value so that drawing and searching stay linear
// scans over doubles. `values[i]` belongs to attribute i of the kind's table: for client
// buffers the seven latencies in nanoseconds (converted to double once, here), then the
// five counter rates; for server buffers the six rates, all per second.
//
// Each point also keeps its record's raw counters, so that a trim can hand the record
// beside the new edge to later pages as their predecessor with its real counters; rows
// that arrived after a series discontinuity have none (`counters_known` 0).
struct RateBuffer {
    TagType kind = TagType::Client;
    Column<double> time_s;
    Column<std::uint64_t> sequence;
    json::TextColumn timestamp;
    std::array<Column<double>, MAX_ATTRIBUTES> values;
    std::array<Column<std::uint64_t>, MAX_COUNTERS> counters;
    Column<std::uint8_t> counters_known;

    std::size_t size() const { return sequence.size(); }
    bool empty() const { return sequence.empty(); }
    void clear(TagType new_kind);
    void reserve(std::size_t n);
    // Attribute value at `row`, 0.0 outside the table or the buffer.
    double value(std::size_t attr, std::size_t row) const;
    // Number of points whose sequence is below `seq` (binary search).
    std::size_t lower_bound(std::uint64_t seq) const;

    void drop_front(std::size_t n);
    void drop_back(std::size_t n);
    // Adds `n` points after the last and answers where they start, for a caller that
    // writes every column of the kind in place (timestamps it appends itself).
    std::size_t grow(std::size_t n);
    // Moves the points of `other` (same kind) after or before these.
    void append(RateBuffer&& other);
    void prepend(RateBuffer&& other);
    // Keeps only points whose sequence rises strictly, in order, and lies in (after, before).
    void keep_ascending_between(std::optional<std::uint64_t> after, std::optional<std::uint64_t> before);
    // The record of point `row` as received into `to`, or none when its counters are unknown.
    void record_into(std::size_t row, std::optional<RawRecord>& to) const;

private:
    template <class F>
    void for_each_column(F&& f);
    // Buffers filled column by column (tests, benchmarks) may lack counters: pad them as unknown.
    void pad_counters();
};
// Seconds since the Unix epoch from YYYY-MM-DDTHH:MM:SS[.fraction], read by fixed
// positions, every zone taken as UTC.
std::optional<double> parse_timestamp(std::string_view text);

// parse_timestamp for a run of timestamps that mostly share their date (the rows of one
// answer): it keeps the last date it read, so that a row of the same day reads only its
// time of day. Gives exactly what parse_timestamp gives.
class TimestampReader {
public:
    std::optional<double> operator()(std::string_view text) {
        double seconds;
        if (read_usual(text.data(), text.size(), seconds)) return seconds;
        return read(text);
    }
    // Rows [first, first + count) of `column` into `out`, NaN where one does not parse.
    void read_column(const json::TextColumn& column, std::size_t first, std::size_t count, double* out);

private:
    // The usual row, inline: YYYY-MM-DDTHH:MM:SS.mmm and one more byte, of the day of the
    // row before, its twelve digits checked eight and four at a time. False for any other.
    // Pointer and size rather than a string_view: WebAssembly passes a struct through
    // memory, which costs more than the parse wherever this is not inlined.
    [[gnu::always_inline]] bool read_usual(const char* text, std::size_t size, double& seconds) const {
        if (!(has_date_ && size == 24 && same_date(text) && text[19] == '.')) return false;
        std::uint64_t clock;   // HH:MM:SS, the separators not examined
        std::uint32_t millis;  // mmm and the byte after them
        std::memcpy(&clock, text + 11, sizeof clock);
        std::memcpy(&millis, text + 20, sizeof millis);
        clock = (clock & 0xFFFF00FFFF00FFFFull) | 0x0000300000300000ull;
        const std::uint32_t ms = (millis & 0x00FFFFFFu) | 0x30000000u;
        if (!all_digits(clock) || !all_digits(ms) || static_cast<unsigned>(millis >> 24) - '0' <= 9) return false;
        const std::uint64_t d = clock - 0x3030303030303030ull;
        const std::uint32_t f = ms - 0x30303030u;
        const auto two = [d](unsigned at) {
            return static_cast<std::int64_t>(((d >> (8 * at)) & 0xFF) * 10 + ((d >> (8 * at + 8)) & 0xFF));
        };
        const std::int64_t time_of_day = two(0) * 3600 + two(3) * 60 + two(6);
        const unsigned thousandths = (f & 0xFF) * 100 + ((f >> 8) & 0xFF) * 10 + ((f >> 16) & 0xFF);
        seconds = static_cast<double>(day_start_s_ + time_of_day) + static_cast<double>(thousandths) / 1000.0;
        return true;
    }
    std::optional<double> read(std::string_view text);
    bool same_date(const char* text) const {
        std::uint64_t head;
        std::uint16_t tail;
        std::memcpy(&head, text, sizeof head);
        std::memcpy(&tail, text + 8, sizeof tail);
        return head == date_head_ && tail == date_tail_;
    }
    // Whether every byte is an ASCII digit. Words are read little-endian, as on every target.
    static_assert(std::endian::native == std::endian::little);
    template <class Word>
    static bool all_digits(Word w) {
        constexpr Word ones = static_cast<Word>(~Word{0}) / 0xFF;
        return (w & (ones * 0xF0)) == ones * 0x30 && ((w + ones * 0x06) & (ones * 0xF0)) == ones * 0x30;
    }

    std::uint64_t date_head_ = 0;  // the bytes of YYYY-MM-DD
    std::uint16_t date_tail_ = 0;
    std::int64_t day_start_s_ = 0;
    bool has_date_ = false;
};

// Days from 1970-01-01 to a proleptic Gregorian date; month and day unchecked.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day);

// The query-string form of a tag: unreserved ASCII letters, digits, '-' and '_' stay,
// every other byte becomes %XX.
std::string encode_tag(std::string_view tag);

// Counters become per-second rates between consecutive records; latencies pass through.
RateBuffer to_rates(const std::vector<ClientGraphPoint>& records, const ClientGraphPoint* predecessor);
RateBuffer to_rates(const std::vector<ServerGraphPoint>& records, const ServerGraphPoint* predecessor);

}  // namespace brenvik::engine
