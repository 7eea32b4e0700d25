#include "records.hpp"

#include <algorithm>
#include <cmath>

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

template <class R>
constexpr std::array<json::Field, 5> data_response_fields() {
    using D = DataResponseOf<R>;
    return {
        field<&D::records>("records"),
        field<&D::seq_min>("seq_min", Need::Defaulted),
        field<&D::seq_max>("seq_max", Need::Defaulted),
        field<&D::global_seq_min>("global_seq_min", Need::Defaulted),
        field<&D::global_seq_max>("global_seq_max", Need::Defaulted),
    };
}
constexpr auto CLIENT_RESPONSE_FIELDS = data_response_fields<ClientGraphPoint>();
constexpr auto SERVER_RESPONSE_FIELDS = data_response_fields<ServerGraphPoint>();
constexpr auto RESPONSE_SORTED = json::sorted_order(CLIENT_RESPONSE_FIELDS);
constexpr json::RecordDesc CLIENT_RESPONSE_RECORD{
    .expecting = "struct DataResponse", .fields = CLIENT_RESPONSE_FIELDS, .sorted = RESPONSE_SORTED};
constexpr json::RecordDesc SERVER_RESPONSE_RECORD{
    .expecting = "struct DataResponse", .fields = SERVER_RESPONSE_FIELDS, .sorted = RESPONSE_SORTED};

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
        if (!(dt > 0.0)) return;
        out.time_s.push_back(*tc);
        out.sequence.push_back(c.sequence);
        out.timestamp.push_back(c.timestamp);
        fill(out, b, c, dt);
    };
    std::optional<double> prev = parse_timestamp(records[0].timestamp);
    if (predecessor != nullptr) produce(*predecessor, parse_timestamp(predecessor->timestamp), records[0], prev);
    for (std::size_t i = 1; i < records.size(); ++i) {
        const auto now = parse_timestamp(records[i].timestamp);
        produce(records[i - 1], prev, records[i], now);
        prev = now;
    }
    return out;
}

}  // namespace

const json::RecordDesc& json_record(const ClientGraphPoint*) { return CLIENT_POINT_RECORD; }
const json::RecordDesc& json_record(const ServerGraphPoint*) { return SERVER_POINT_RECORD; }
const json::RecordDesc& json_record(const ClientDataResponse*) { return CLIENT_RESPONSE_RECORD; }
const json::RecordDesc& json_record(const ServerDataResponse*) { return SERVER_RESPONSE_RECORD; }

void RateBuffer::clear(TagType new_kind) {
    kind = new_kind;
    time_s.clear();
    sequence.clear();
    timestamp.clear();
    for (auto& v : values) v.clear();
}

void RateBuffer::reserve(std::size_t n) {
    time_s.reserve(n);
    sequence.reserve(n);
    timestamp.reserve(n);
    const std::size_t columns = attributes_of(kind).size();
    for (std::size_t i = 0; i < columns; ++i) values[i].reserve(n);
}

double RateBuffer::value(std::size_t attr, std::size_t row) const {
    if (attr >= values.size() || row >= values[attr].size()) return 0.0;
    return values[attr][row];
}

std::size_t RateBuffer::lower_bound(std::uint64_t seq) const {
    return static_cast<std::size_t>(std::lower_bound(sequence.begin(), sequence.end(), seq) - sequence.begin());
}

std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = (m + 9) % 12;
    const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::optional<double> parse_timestamp(std::string_view text) {
    const auto year = parse_field(text, 0, 4);
    const auto month = parse_field(text, 5, 2);
    const auto day = parse_field(text, 8, 2);
    const auto hour = parse_field(text, 11, 2);
    const auto minute = parse_field(text, 14, 2);
    const auto second = parse_field(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    double fraction = 0.0;
    if (text.size() > 20 && text[19] == '.') {
        std::uint64_t digits = 0;
        std::uint64_t scale = 1;
        for (std::size_t i = 20; i < text.size() && i < 29 && text[i] >= '0' && text[i] <= '9'; ++i) {
            digits = digits * 10 + static_cast<std::uint64_t>(text[i] - '0');
            scale *= 10;
        }
        if (scale > 1) fraction = static_cast<double>(digits) / static_cast<double>(scale);
    }
    const std::int64_t days = days_from_civil(*year, *month, *day);
    return static_cast<double>(days * 86400 + *hour * 3600 + *minute * 60 + *second) + fraction;
}

std::string encode_tag(std::string_view tag) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(tag.size());
    for (char ch : tag) {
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

RateBuffer to_rates(const std::vector<ClientGraphPoint>& records, const ClientGraphPoint* predecessor) {
    return convert(TagType::Client, records, predecessor,
                   [](RateBuffer& r, const ClientGraphPoint& b, const ClientGraphPoint& c, double dt) {
                       const std::uint64_t rtt[RTT_ATTRIBUTES] = {c.rtt_avg_ns, c.rtt_min_ns, c.rtt_max_ns,
                                                                   c.rtt_p50_ns, c.rtt_p90_ns, c.rtt_p95_ns,
                                                                   c.rtt_p99_ns};
                       for (std::size_t i = 0; i < RTT_ATTRIBUTES; ++i) {
                           r.values[i].push_back(static_cast<double>(rtt[i]));
                       }
                       r.values[7].push_back(rate(b.sent, c.sent, dt));
                       r.values[8].push_back(rate(b.received, c.received, dt));
                       r.values[9].push_back(rate(b.lost, c.lost, dt));
                       r.values[10].push_back(rate(b.reordered, c.reordered, dt));
                       r.values[11].push_back(rate(b.duplicated, c.duplicated, dt));
                   });
}

RateBuffer to_rates(const std::vector<ServerGraphPoint>& records, const ServerGraphPoint* predecessor) {
    // Columns follow the attribute table's order, not the record's field order.
    return convert(TagType::Server, records, predecessor,
                   [](RateBuffer& r, const ServerGraphPoint& b, const ServerGraphPoint& c, double dt) {
                       r.values[0].push_back(rate(b.packets_received, c.packets_received, dt));
                       r.values[1].push_back(rate(b.packets_sent, c.packets_sent, dt));
                       r.values[2].push_back(rate(b.recv_error, c.recv_error, dt));
                       r.values[3].push_back(rate(b.send_error, c.send_error, dt));
                       r.values[4].push_back(rate(b.decode_error, c.decode_error, dt));
                       r.values[5].push_back(rate(b.invalid_key, c.invalid_key, dt));
                   });
}

}  // namespace brenvik::engine
