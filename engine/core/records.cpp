/*
 * Turns records of running counter totals into a buffer with one column per series, and edits that
 * buffer. to_rates hands neighbouring records to convert, which reads their times and pushes one
 * row per usable pair, holding the rates beside the raw counters; record_into goes the other way
 * and rebuilds a record from a row. The methods that add or drop rows call pad_counters first,
 * because rows can arrive without raw counters. The pointer-to-member tables fix which column a
 * counter lives in. Timestamps are read by digit position, and TimestampReader remembers the last
 * plain date.
 */
#include "engine/core/records.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace brenvik::engine {
namespace {

using json::field;
using json::Need;

constexpr std::array CLIENT_POINT_FIELDS{
    field<&ClientGraphPoint::timestamp>("timestamp"),
    field<&ClientGraphPoint::sequence>("sequence", Need::Defaulted),
    field<&ClientGraphPoint::rtt_avg_ns>("rtt_avg_ns"),
    field<&ClientGraphPoint::rtt_min_ns>("rtt_min_ns"),
    field<&ClientGraphPoint::rtt_max_ns>("rtt_max_ns"),
    field<&ClientGraphPoint::rtt_p50_ns>("rtt_p50_ns", Need::Defaulted),
    field<&ClientGraphPoint::rtt_p90_ns>("rtt_p90_ns", Need::Defaulted),
    field<&ClientGraphPoint::rtt_p95_ns>("rtt_p95_ns", Need::Defaulted),
    field<&ClientGraphPoint::rtt_p99_ns>("rtt_p99_ns", Need::Defaulted),
    field<&ClientGraphPoint::sent>("sent"),
    field<&ClientGraphPoint::received>("received"),
    field<&ClientGraphPoint::lost>("lost"),
    field<&ClientGraphPoint::reordered>("reordered"),
    field<&ClientGraphPoint::duplicated>("duplicated"),
};
constexpr auto CLIENT_POINT_SORTED = json::sorted_order(CLIENT_POINT_FIELDS);
constexpr json::RecordDesc CLIENT_POINT_RECORD{
    .expecting = "struct ClientGraphPoint", .fields = CLIENT_POINT_FIELDS, .sorted = CLIENT_POINT_SORTED};

constexpr std::array SERVER_POINT_FIELDS{
    field<&ServerGraphPoint::timestamp>("timestamp"),
    field<&ServerGraphPoint::sequence>("sequence", Need::Defaulted),
    field<&ServerGraphPoint::packets_received>("packets_received"),
    field<&ServerGraphPoint::packets_sent>("packets_sent"),
    field<&ServerGraphPoint::invalid_key>("invalid_key"),
    field<&ServerGraphPoint::decode_error>("decode_error"),
    field<&ServerGraphPoint::recv_error>("recv_error"),
    field<&ServerGraphPoint::send_error>("send_error"),
};
constexpr auto SERVER_POINT_SORTED = json::sorted_order(SERVER_POINT_FIELDS);
constexpr json::RecordDesc SERVER_POINT_RECORD{
    .expecting = "struct ServerGraphPoint", .fields = SERVER_POINT_FIELDS, .sorted = SERVER_POINT_SORTED};

// Unsigned decimal with an optional leading '+', the whole field.
std::optional<std::int64_t> parse_field(std::string_view text, std::size_t pos, std::size_t len) {
    if (text.size() < pos + len) return std::nullopt;
    std::string_view f = text.substr(pos, len);
    if (!f.empty() && f.front() == '+') f.remove_prefix(1);
    if (f.empty()) return std::nullopt;
    std::int64_t v = 0;
    for (char c : f) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

// Position k is shared: counters_of writes out[k], the buffer keeps the total in counters[k] and
// its rate in values[7 + k], and range_stats_json reads gains by these indices, so reordering the
// list would mislabel the figures.
constexpr std::array<std::uint64_t ClientGraphPoint::*, 5> CLIENT_COUNTERS{
    &ClientGraphPoint::sent, &ClientGraphPoint::received, &ClientGraphPoint::lost, &ClientGraphPoint::reordered,
    &ClientGraphPoint::duplicated};
constexpr std::array<std::uint64_t ClientGraphPoint::*, RTT_ATTRIBUTES> CLIENT_LATENCIES{
    &ClientGraphPoint::rtt_avg_ns, &ClientGraphPoint::rtt_min_ns, &ClientGraphPoint::rtt_max_ns,
    &ClientGraphPoint::rtt_p50_ns, &ClientGraphPoint::rtt_p90_ns, &ClientGraphPoint::rtt_p95_ns,
    &ClientGraphPoint::rtt_p99_ns};
// In the attribute table's order, not the record's field order.
constexpr std::array<std::uint64_t ServerGraphPoint::*, 6> SERVER_COUNTERS{
    &ServerGraphPoint::packets_received, &ServerGraphPoint::packets_sent, &ServerGraphPoint::recv_error,
    &ServerGraphPoint::send_error,       &ServerGraphPoint::decode_error, &ServerGraphPoint::invalid_key};
static_assert(CLIENT_COUNTERS.size() + RTT_ATTRIBUTES == 12 && SERVER_COUNTERS.size() == MAX_COUNTERS);

// 100 then 160 over 2 s gives 30 per second. dt has to be positive, which convert ensures before
// it fills a row.
double rate(std::uint64_t before, std::uint64_t now, double dt) {
    // A counter that went backwards is a probe restart or reset, not negative traffic.
    return now >= before ? static_cast<double>(now - before) / dt : 0.0;
}

// Each timestamp is parsed once, as the later record of one pair and the earlier of the next.
template <class R, class Fill>
RateBuffer convert(TagType kind, const std::vector<R>& records, const R* predecessor, Fill fill) {
    RateBuffer out;
    out.kind = kind;
    if (records.empty()) return out;
    out.reserve(records.size());
    auto produce = [&](const R& b, std::optional<double> tb, const R& c, std::optional<double> tc) {
        if (!tb || !tc) return;
        const double dt = *tc - *tb;
        // Equal or backward times make no row, as there is no span to divide by; the negated test
        // catches a NaN too.
        if (!(dt > 0.0)) return;
        out.time_s.push_back(*tc);
        out.sequence.push_back(c.sequence);
        out.timestamp.push_back(c.timestamp);
        out.counters_known.push_back(1);
        fill(out, b, c, dt);
    };
    TimestampReader read_time;
    std::optional<double> prev = read_time(records[0].timestamp);
    // Without a predecessor the first record only serves as the earlier half of a pair, so three
    // records give at most two rows; with one they can give three.
    if (predecessor != nullptr) produce(*predecessor, read_time(predecessor->timestamp), records[0], prev);
    for (std::size_t i = 1; i < records.size(); ++i) {
        const auto now = read_time(records[i].timestamp);
        produce(records[i - 1], prev, records[i], now);
        // prev moves on even when the pair made no row. With times 10, 10 and 12 the second record
        // gets no row, and the third is measured from it over 2 s; an unreadable time costs the
        // rows on both sides of it.
        prev = now;
    }
    return out;
}

}  // namespace

std::size_t counter_count(TagType kind) {
    return kind == TagType::Server ? SERVER_COUNTERS.size() : CLIENT_COUNTERS.size();
}

TagType kind_of(const RawRecord& record) {
    return std::holds_alternative<ServerGraphPoint>(record) ? TagType::Server : TagType::Client;
}

std::array<std::uint64_t, MAX_COUNTERS> counters_of(const RawRecord& record) {
    std::array<std::uint64_t, MAX_COUNTERS> out{};
    if (const auto* s = std::get_if<ServerGraphPoint>(&record)) {
        for (std::size_t k = 0; k < SERVER_COUNTERS.size(); ++k) out[k] = s->*SERVER_COUNTERS[k];
    } else {
        const auto& c = std::get<ClientGraphPoint>(record);
        for (std::size_t k = 0; k < CLIENT_COUNTERS.size(); ++k) out[k] = c.*CLIENT_COUNTERS[k];
    }
    return out;
}

const json::RecordDesc& json_record(const ClientGraphPoint*) { return CLIENT_POINT_RECORD; }
const json::RecordDesc& json_record(const ServerGraphPoint*) { return SERVER_POINT_RECORD; }

namespace {

// Calls f(column) for each value column of `a`, or f(column of a, same column of b); the
// timestamp column has operations of its own.
template <class Buffer, class F>
void each_column(F&& f, Buffer& a) {
    f(a.time_s);
    f(a.sequence);
    for (auto& v : a.values) f(v);
    for (auto& c : a.counters) f(c);
    f(a.counters_known);
}
template <class F>
void each_column_pair(F&& f, RateBuffer& a, RateBuffer& b) {
    // Has to name the same columns as each_column. A column added to RateBuffer also needs its
    // place in grow, or the row counts drift apart.
    f(a.time_s, b.time_s);
    f(a.sequence, b.sequence);
    for (std::size_t i = 0; i < a.values.size(); ++i) f(a.values[i], b.values[i]);
    for (std::size_t i = 0; i < a.counters.size(); ++i) f(a.counters[i], b.counters[i]);
    f(a.counters_known, b.counters_known);
}

}  // namespace

void RateBuffer::clear(TagType new_kind) {
    kind = new_kind;
    each_column([](auto& column) { column.clear(); }, *this);
    timestamp.clear();
}

void RateBuffer::reserve(std::size_t n) {
    time_s.reserve(n);
    sequence.reserve(n);
    timestamp.reserve(n);
    const std::size_t columns = attributes_of(kind).size();
    for (std::size_t i = 0; i < columns; ++i) values[i].reserve(n);
    for (std::size_t k = 0; k < counter_count(kind); ++k) counters[k].reserve(n);
    counters_known.reserve(n);
}

// Rows past the end of counters_known came without raw counters. With 10 rows and 8 flags, rows 8
// and 9 get flag 0 and zero counters; the flag tells these zeros from true ones, and record_into
// refuses such rows.
void RateBuffer::pad_counters() {
    const std::size_t n = size();
    if (counters_known.size() == n) return;
    counters_known.resize(n, 0);
    for (std::size_t k = 0; k < counter_count(kind); ++k) counters[k].resize(n, 0);
}

void RateBuffer::drop_front(std::size_t n) {
    pad_counters();
    each_column([n](auto& column) { column.drop_front(n); }, *this);
    timestamp.drop_front(n);
}

std::size_t RateBuffer::grow(std::size_t n) {
    pad_counters();
    const std::size_t at = size();
    time_s.grow(n);
    sequence.grow(n);
    const std::size_t columns = attributes_of(kind).size();
    for (std::size_t i = 0; i < columns; ++i) values[i].grow(n);
    for (std::size_t k = 0; k < counter_count(kind); ++k) counters[k].grow(n);
    counters_known.grow(n);
    // timestamp isn't grown here, so the caller still has to add n texts to bring it level.
    return at;
}

// Padding matters most here: with 10 rows and 8 counters, cutting 2 from each unpadded column
// would take the counters of rows 6 and 7, which stay.
void RateBuffer::drop_back(std::size_t n) {
    pad_counters();
    each_column([n](auto& column) { column.drop_back(n); }, *this);
    timestamp.drop_back(n);
}

// Both sides are padded first, or the counters of `other` would land beside earlier rows of this
// buffer. Columns join by index, so both buffers have to be of one kind; `other` ends up empty and
// keeps its kind.
void RateBuffer::append(RateBuffer&& other) {
    pad_counters();
    other.pad_counters();
    each_column_pair(
        [](auto& to, auto& from) { to.append(from.begin(), from.end()); },
        *this, other);
    timestamp.append(other.timestamp);
    other.clear(other.kind);
}

void RateBuffer::prepend(RateBuffer&& other) {
    // Adds this buffer's rows behind those of `other`, then takes over the result, so no column
    // needs inserting at its front.
    other.append(std::move(*this));
    *this = std::move(other);
}

// Both bounds are exclusive, and a repeated or falling sequence is dropped. After 5 and before 9,
// the sequences 4, 6, 6, 8, 7, 9 keep 6 and 8.
void RateBuffer::keep_ascending_between(std::optional<std::uint64_t> after, std::optional<std::uint64_t> before) {
    pad_counters();
    // The choice is made for all rows before any column moves, because sequence is itself one of
    // the columns compacted below.
    std::vector<std::uint8_t> keep(size(), 0);
    std::optional<std::uint64_t> last = after;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < size(); ++i) {
        const std::uint64_t s = sequence[i];
        if ((last && s <= *last) || (before && s >= *before)) continue;
        keep[i] = 1;
        last = s;
        ++kept;
    }
    if (kept == size()) return;
    each_column(
        [&keep](auto& column) {
            // Compacts in place: out never passes i, so no unread value is overwritten. An unused,
            // empty column skips the loop and stays empty.
            std::size_t out = 0;
            for (std::size_t i = 0; i < column.size() && i < keep.size(); ++i) {
                if (keep[i]) column[out++] = std::move(column[i]);
            }
            column.resize(out);
        },
        *this);
    timestamp.keep(keep);
}

void RateBuffer::record_into(std::size_t row, std::optional<RawRecord>& to) const {
    // A row without known raw counters can't be turned back into a record, as its rates don't tell
    // the totals.
    if (row >= size() || row >= counters_known.size() || counters_known[row] == 0) {
        to.reset();
        return;
    }
    // Filled in place: a live panel renews its newest record on every poll, and the
    // timestamp's text keeps its allocation.
    const auto fill = [&]<class Record>(std::type_identity<Record>) -> Record& {
        if (!to || !std::holds_alternative<Record>(*to)) to.emplace(std::in_place_type<Record>);
        Record& r = std::get<Record>(*to);
        r.timestamp.assign(timestamp[row]);
        r.sequence = sequence[row];
        return r;
    };
    if (kind == TagType::Server) {
        ServerGraphPoint& r = fill(std::type_identity<ServerGraphPoint>{});
        for (std::size_t k = 0; k < SERVER_COUNTERS.size(); ++k) r.*SERVER_COUNTERS[k] = counters[k][row];
        return;
    }
    ClientGraphPoint& r = fill(std::type_identity<ClientGraphPoint>{});
    for (std::size_t i = 0; i < RTT_ATTRIBUTES; ++i) {
        const double v = values[i][row];
        // The test fails for negatives and NaN, which become 0 instead of reaching a conversion
        // that may be undefined.
        r.*CLIENT_LATENCIES[i] = v > 0.0 ? static_cast<std::uint64_t>(v) : std::uint64_t{0};
    }
    for (std::size_t k = 0; k < CLIENT_COUNTERS.size(); ++k) r.*CLIENT_COUNTERS[k] = counters[k][row];
}

double RateBuffer::value(std::size_t attr, std::size_t row) const {
    if (attr >= values.size() || row >= values[attr].size()) return 0.0;
    return values[attr][row];
}

// Needs ascending sequences, as keep_ascending_between leaves them. Over 3, 5, 9 a search for 6
// gives row 2, and one for 10 gives 3, one past the last row.
std::size_t RateBuffer::lower_bound(std::uint64_t seq) const {
    return static_cast<std::size_t>(std::lower_bound(sequence.begin(), sequence.end(), seq) - sequence.begin());
}

std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // Years are counted from March, so a leap day ends its year and January and February belong to
    // the year before. 1970-01-01 becomes year 1969: era 4, year 369 of the era, day 306, and
    // 584388 + 135080 - 719468 is 0.
    y -= m <= 2 ? 1 : 0;
    // Division truncates toward zero, so negative years are shifted first: -1 gives era -1 and yoe
    // 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = (m + 9) % 12;
    // (153 * mp + 2) / 5 is the number of days before the month, counted from March: 31 for April
    // and 61 for May.
    const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

namespace {

// Positions of the digits of YYYY-MM-DD and of HH:MM:SS.
constexpr std::size_t DATE_DIGITS[] = {0, 1, 2, 3, 5, 6, 8, 9};
constexpr std::size_t TIME_DIGITS[] = {11, 12, 14, 15, 17, 18};

// A character below '0' wraps to a huge unsigned value, so one test against 9 rejects both sides.
unsigned digit_at(std::string_view text, std::size_t i) { return static_cast<unsigned>(text[i]) - '0'; }

template <std::size_t N>
bool plain_digits(std::string_view text, const std::size_t (&positions)[N]) {
    bool plain = text.size() >= 19;
    for (std::size_t i = 0; plain && i < N; ++i) plain = digit_at(text, positions[i]) <= 9;
    return plain;
}

// Seconds into the day of a text whose time digits are plain.
std::int64_t plain_time_of_day(std::string_view text) {
    const auto two = [&](std::size_t i) { return static_cast<std::int64_t>(digit_at(text, i) * 10 + digit_at(text, i + 1)); };
    return two(11) * 3600 + two(14) * 60 + two(17);
}

// Days since the epoch of a text whose date digits are plain.
std::int64_t plain_days(std::string_view text) {
    const auto d = [&](std::size_t i) { return static_cast<std::int64_t>(digit_at(text, i)); };
    return days_from_civil(d(0) * 1000 + d(1) * 100 + d(2) * 10 + d(3), d(5) * 10 + d(6), d(8) * 10 + d(9));
}

// The ".fraction" after the seconds, up to nine digits; 0 without one.
double fraction_of(std::string_view text) {
    if (text.size() <= 20 || text[19] != '.') return 0.0;
    // A fraction of ".25Z" gives digits 25 over scale 100, so 0.25. The loop stops after nine
    // digits, and whatever follows the fraction, such as a zone mark, isn't read.
    std::uint64_t digits = 0;
    std::uint64_t scale = 1;
    for (std::size_t i = 20; i < text.size() && i < 29 && text[i] >= '0' && text[i] <= '9'; ++i) {
        digits = digits * 10 + static_cast<std::uint64_t>(text[i] - '0');
        scale *= 10;
    }
    return scale > 1 ? static_cast<double>(digits) / static_cast<double>(scale) : 0.0;
}

}  // namespace

std::optional<double> TimestampReader::read(std::string_view text) {
    // A run of records on one day has its date parsed once. A new date that isn't plain digits
    // goes to the field-by-field reading and leaves the stored date as it was.
    if (!(has_date_ && text.size() >= 19 && same_date(text.data()))) {
        if (!plain_digits(text, DATE_DIGITS)) return parse_timestamp(text);
        std::memcpy(&date_head_, text.data(), sizeof date_head_);
        std::memcpy(&date_tail_, text.data() + 8, sizeof date_tail_);
        day_start_s_ = plain_days(text) * 86400;
        has_date_ = true;
    }
    if (!plain_digits(text, TIME_DIGITS)) return parse_timestamp(text);
    return static_cast<double>(day_start_s_ + plain_time_of_day(text)) + fraction_of(text);
}

void TimestampReader::read_column(const json::TextColumn& column, std::size_t first, std::size_t count, double* out) {
    column.for_each(first, count, [this, out](std::size_t i, std::string_view text) {
        if (read_usual(text.data(), text.size(), out[i])) return;
        const std::optional<double> t = read(text);
        // NaN holds the place of an unreadable time, so the times stay level with the other
        // columns.
        out[i] = t ? *t : std::numeric_limits<double>::quiet_NaN();
    });
}

std::optional<double> parse_timestamp(std::string_view text) {
    // Nearly every timestamp has plain digits in all fourteen places: read them at once,
    // and leave signs and short texts to the field-by-field reading.
    if (plain_digits(text, DATE_DIGITS) && plain_digits(text, TIME_DIGITS)) {
        return static_cast<double>(plain_days(text) * 86400 + plain_time_of_day(text)) + fraction_of(text);
    }
    const auto year = parse_field(text, 0, 4);
    const auto month = parse_field(text, 5, 2);
    const auto day = parse_field(text, 8, 2);
    const auto hour = parse_field(text, 11, 2);
    const auto minute = parse_field(text, 14, 2);
    const auto second = parse_field(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    const std::int64_t days = days_from_civil(*year, *month, *day);
    return static_cast<double>(days * 86400 + *hour * 3600 + *minute * 60 + *second) + fraction_of(text);
}

std::string encode_tag(std::string_view tag) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(tag.size());
    for (char ch : tag) {
        // Where char is signed, a byte above 127 would otherwise shift to a negative index. "a b"
        // becomes "a%20b", and the UTF-8 bytes C3 A9 become "%C3%A9".
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xf];
        }
    }
    return out;
}

// Latencies are copied from the later record, while counters become rates. sent going from 100 to
// 160 over 2 s puts 30 in values[7] and 160 in counters[0].
RateBuffer to_rates(const std::vector<ClientGraphPoint>& records, const ClientGraphPoint* predecessor) {
    return convert(TagType::Client, records, predecessor,
                   [](RateBuffer& r, const ClientGraphPoint& b, const ClientGraphPoint& c, double dt) {
                       for (std::size_t i = 0; i < RTT_ATTRIBUTES; ++i) {
                           r.values[i].push_back(static_cast<double>(c.*CLIENT_LATENCIES[i]));
                       }
                       for (std::size_t k = 0; k < CLIENT_COUNTERS.size(); ++k) {
                           const auto field = CLIENT_COUNTERS[k];
                           r.values[RTT_ATTRIBUTES + k].push_back(rate(b.*field, c.*field, dt));
                           r.counters[k].push_back(c.*field);
                       }
                   });
}

RateBuffer to_rates(const std::vector<ServerGraphPoint>& records, const ServerGraphPoint* predecessor) {
    return convert(TagType::Server, records, predecessor,
                   [](RateBuffer& r, const ServerGraphPoint& b, const ServerGraphPoint& c, double dt) {
                       // Server rows have no latencies, so a counter and its rate share index k.
                       for (std::size_t k = 0; k < SERVER_COUNTERS.size(); ++k) {
                           r.values[k].push_back(rate(b.*SERVER_COUNTERS[k], c.*SERVER_COUNTERS[k], dt));
                           r.counters[k].push_back(c.*SERVER_COUNTERS[k]);
                       }
                   });
}

}  // namespace brenvik::engine
