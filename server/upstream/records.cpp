/*
 * Maps the upstream's JSON records to their C++ structs and estimates how large some of them are
 * once written. For a record type, a compile-time table pairs JSON names with struct members, an
 * index array gives the order of the rows, and a RecordDesc ties the two to the type's display
 * name. The json_record overloads at the end hand the descriptor out by type, which is how generic
 * JSON code gets at these otherwise file-local tables. All of it is constant data, so nothing has
 * to be set up before the first call.
 */
#include "server/upstream/records.hpp"

#include "common/counters.hpp"

#include <array>

namespace brenvik {

namespace {
using json::field;
using json::Need;
using json::RecordDesc;
using json::sorted_order;
// The mark decides whether a member may be absent: a missing REQ member fails the read, which
// MorvClient reports as a parse error, while a missing DEF member leaves the struct's default.
constexpr Need REQ = Need::Required;
constexpr Need DEF = Need::Defaulted;

// The array's length is deduced from its rows, which works only because field gives the same type
// for every member, whatever that member's own type is.
constexpr std::array TAGS_FIELDS{
    field<&TagsResponse::tags>("tags", REQ),
    field<&TagsResponse::type>("type", REQ),
    field<&TagsResponse::count>("count", REQ),
};
// Computed from the table at compile time, so a row can be added or moved above without a second
// edit here.
constexpr auto TAGS_SORTED = sorted_order(TAGS_FIELDS);

constexpr std::array METADATA_FIELDS{
    field<&LatestMetadata::capacity>("capacity", REQ),
    field<&LatestMetadata::min_sequence>("min_sequence", REQ),
    field<&LatestMetadata::max_sequence>("max_sequence", REQ),
    field<&LatestMetadata::count>("count", REQ),
};
constexpr auto METADATA_SORTED = sorted_order(METADATA_FIELDS);

// The sequence and the four percentiles are the only members an answer may leave out; the other
// counters and times must be present.
constexpr std::array CLIENT_FIELDS{
    field<&ClientStatsRecord::timestamp>("timestamp", REQ),
    field<&ClientStatsRecord::event>("event", REQ),
    field<&ClientStatsRecord::tag>("tag", REQ),
    field<&ClientStatsRecord::sequence>("sequence", DEF),
    field<&ClientStatsRecord::uptime_ms>("uptime_ms", REQ),
    field<&ClientStatsRecord::sent>("sent", REQ),
    field<&ClientStatsRecord::received>("received", REQ),
    field<&ClientStatsRecord::rtt_avg_ns>("rtt_avg_ns", REQ),
    field<&ClientStatsRecord::rtt_min_ns>("rtt_min_ns", REQ),
    field<&ClientStatsRecord::rtt_max_ns>("rtt_max_ns", REQ),
    field<&ClientStatsRecord::rtt_p50_ns>("rtt_p50_ns", DEF),
    field<&ClientStatsRecord::rtt_p90_ns>("rtt_p90_ns", DEF),
    field<&ClientStatsRecord::rtt_p95_ns>("rtt_p95_ns", DEF),
    field<&ClientStatsRecord::rtt_p99_ns>("rtt_p99_ns", DEF),
    field<&ClientStatsRecord::lost>("lost", REQ),
    field<&ClientStatsRecord::reordered>("reordered", REQ),
    field<&ClientStatsRecord::duplicated>("duplicated", REQ),
    field<&ClientStatsRecord::too_low>("too_low", REQ),
    field<&ClientStatsRecord::too_high>("too_high", REQ),
    field<&ClientStatsRecord::send_error>("send_error", REQ),
    field<&ClientStatsRecord::recv_error>("recv_error", REQ),
    field<&ClientStatsRecord::icmp_port_unreachable>("icmp_port_unreachable", REQ),
    field<&ClientStatsRecord::icmp_host_unreachable>("icmp_host_unreachable", REQ),
    field<&ClientStatsRecord::icmp_network_unreachable>("icmp_network_unreachable", REQ),
};
constexpr auto CLIENT_SORTED = sorted_order(CLIENT_FIELDS);

constexpr std::array SERVER_FIELDS{
    field<&ServerStatsRecord::timestamp>("timestamp", REQ),
    field<&ServerStatsRecord::event>("event", REQ),
    field<&ServerStatsRecord::tag>("tag", REQ),
    field<&ServerStatsRecord::sequence>("sequence", DEF),
    field<&ServerStatsRecord::uptime_ms>("uptime_ms", REQ),
    field<&ServerStatsRecord::packets_received>("packets_received", REQ),
    field<&ServerStatsRecord::packets_sent>("packets_sent", REQ),
    field<&ServerStatsRecord::invalid_key>("invalid_key", REQ),
    field<&ServerStatsRecord::decode_error>("decode_error", REQ),
    field<&ServerStatsRecord::recv_error>("recv_error", REQ),
    field<&ServerStatsRecord::send_error>("send_error", REQ),
};
constexpr auto SERVER_SORTED = sorted_order(SERVER_FIELDS);

// One template serves both the client and the server response, which differ only in the record
// type they hold.
template <class Record>
constexpr std::array RECORDS_FIELDS{
    field<&RecordsResponse<Record>::records>("records", REQ),
    field<&RecordsResponse<Record>::metadata>("metadata", DEF),
};
template <class Record>
constexpr auto RECORDS_SORTED = sorted_order(RECORDS_FIELDS<Record>);

// The JSON names come from the shared counter constants rather than literals, so a change there
// also changes what is read here. Every counter is defaulted, so a status that lists only some of
// them still decodes.
constexpr std::array TAG_STATUS_FIELDS{
    field<&TagStatus::lost>(counters::LOST, DEF),
    field<&TagStatus::reordered>(counters::REORDERED, DEF),
    field<&TagStatus::duplicated>(counters::DUPLICATED, DEF),
    field<&TagStatus::recv_error>(counters::RECV_ERROR, DEF),
    field<&TagStatus::send_error>(counters::SEND_ERROR, DEF),
};
constexpr auto TAG_STATUS_SORTED = sorted_order(TAG_STATUS_FIELDS);

constexpr std::array STATUS_FIELDS{
    field<&StatusEnvelope::status>("status", DEF),
};
constexpr auto STATUS_SORTED = sorted_order(STATUS_FIELDS);

// Unlike the other records, this one has a handwritten order array, which keeps the rows as listed
// instead of sorted. A new row needs its index added there too, and the array's length raised from
// 5.
constexpr std::array SERIES_REQUEST_FIELDS{
    field<&SeriesRequest::type>("type", REQ),
    field<&SeriesRequest::after>("after", REQ),
    field<&SeriesRequest::fields>("fields", REQ),
    field<&SeriesRequest::time>("time", DEF),
    field<&SeriesRequest::limit>("limit", DEF),
};
// The upstream receives the members in table order.
constexpr std::array<std::uint8_t, 5> SERIES_REQUEST_ORDER{0, 1, 2, 3, 4};

// A name listed here fills its own member; any other name in a series goes to the columns map of
// the descriptor below. Adding a row therefore takes that name out of the columns.
constexpr std::array SERIES_FIELDS{
    field<&Series::tag>("tag", REQ),
    field<&Series::cursor>("cursor", REQ),
    field<&Series::run>("run", REQ),
    field<&Series::reset>("reset", REQ),
    field<&Series::next>("next", REQ),
    field<&Series::min_sequence>("min_sequence", REQ),
    field<&Series::max_sequence>("max_sequence", REQ),
    field<&Series::gap>("gap", REQ),
    field<&Series::truncated>("truncated", REQ),
    field<&Series::sequence>("sequence", REQ),
    field<&Series::timestamp>("timestamp", DEF),
    field<&Series::t0>("t0", DEF),
    field<&Series::dt_ms>("dt_ms", DEF),
    field<&Series::restart>("restart", REQ),
};
constexpr auto SERIES_SORTED = sorted_order(SERIES_FIELDS);

constexpr std::array SERIES_RESPONSE_FIELDS{
    field<&SeriesResponse::fields>("fields", REQ),
    field<&SeriesResponse::series>("series", REQ),
    field<&SeriesResponse::missing>("missing", REQ),
    field<&SeriesResponse::busy>("busy", REQ),
    field<&SeriesResponse::failed>("failed", REQ),
};
constexpr auto SERIES_RESPONSE_SORTED = sorted_order(SERIES_RESPONSE_FIELDS);

constexpr RecordDesc TAGS{.expecting = "struct TagsResponse", .fields = TAGS_FIELDS, .sorted = TAGS_SORTED};
constexpr RecordDesc METADATA{
    .expecting = "struct LatestMetadata", .fields = METADATA_FIELDS, .sorted = METADATA_SORTED};
constexpr RecordDesc CLIENT{.expecting = "struct ClientStatsRecord", .fields = CLIENT_FIELDS, .sorted = CLIENT_SORTED};
constexpr RecordDesc SERVER{.expecting = "struct ServerStatsRecord", .fields = SERVER_FIELDS, .sorted = SERVER_SORTED};
constexpr RecordDesc LATEST{.expecting = "struct LatestResponse",
                            .fields = RECORDS_FIELDS<ClientStatsRecord>,
                            .sorted = RECORDS_SORTED<ClientStatsRecord>};
constexpr RecordDesc SERVER_LATEST{.expecting = "struct ServerLatestResponse",
                                   .fields = RECORDS_FIELDS<ServerStatsRecord>,
                                   .sorted = RECORDS_SORTED<ServerStatsRecord>};
constexpr RecordDesc TAG_STATUS{
    .expecting = "struct TagStatus", .fields = TAG_STATUS_FIELDS, .sorted = TAG_STATUS_SORTED};
constexpr RecordDesc STATUS{.expecting = "struct StatusEnvelope", .fields = STATUS_FIELDS, .sorted = STATUS_SORTED};
constexpr RecordDesc SERIES_REQUEST{
    .expecting = "struct SeriesRequest", .fields = SERIES_REQUEST_FIELDS, .sorted = SERIES_REQUEST_ORDER};
// Both accessors cast an untyped pointer straight to Series, so this descriptor may be used only
// with a Series object. One serves reading into the record, the other writing from a const one.
// The initializers must stay in the order RecordDesc declares its members.
constexpr RecordDesc SERIES{
    .expecting = "struct Series",
    .fields = SERIES_FIELDS,
    .unknown = json::Unknown::Collect,
    .columns = [](void* r) { return &static_cast<Series*>(r)->columns; },
    .ccolumns = [](const void* r) { return &static_cast<const Series*>(r)->columns; },
    .sorted = SERIES_SORTED,
};
constexpr RecordDesc SERIES_RESPONSE{
    .expecting = "struct SeriesResponse", .fields = SERIES_RESPONSE_FIELDS, .sorted = SERIES_RESPONSE_SORTED};
}  // namespace

// A written client record takes about 470 bytes, a server record about 250.
std::size_t encoded_size_hint(const LatestResponse& r) { return 128 + r.records.size() * 512; }
// Ten records give 128 + 10 * 288 = 3008 bytes, and an empty response 128.
std::size_t encoded_size_hint(const ServerLatestResponse& r) { return 128 + r.records.size() * 288; }

// One series with a 4-byte tag, an empty next, 10 sequences, 1 restart and a 4-byte column name
// with 20 bytes of text gives 256 + 512 + 4 + 210 + 6 + 28 = 1016.
std::size_t encoded_size_hint(const SeriesResponse& r) {
    std::size_t n = 256;
    for (const Series& s : r.series) {
        // dt_ms and timestamp may be absent and are dereferenced only after a check; when absent
        // they add nothing.
        n += 512 + s.tag.size() + s.next.size() + 21 * (s.sequence.size() + (s.dt_ms ? s.dt_ms->size() : 0)) +
             6 * s.restart.size();
        if (s.timestamp) n += 32 * s.timestamp->size();
        for (const auto& [name, text] : s.columns) n += name.size() + text.size() + 4;
    }
    return n;
}

// MorvClient passes this to the JSON writer when it posts such a request. The limit has no term of
// its own, so the constant has to cover it.
std::size_t encoded_size_hint(const SeriesRequest& r) {
    std::size_t n = 96 + r.type.size() + (r.time ? r.time->size() : 0);
    // Each string in a JSON array takes two quotes and a comma beside its text, hence 3; a 10-byte
    // entry counts as 13. Escaped characters are not counted.
    for (const std::string& a : r.after) n += a.size() + 3;
    for (const std::string& f : r.fields) n += f.size() + 3;
    return n;
}

// The pointer is unnamed and never read: its type alone selects the overload, so a null pointer
// will do. The returned reference stays valid for the whole program.
const RecordDesc& json_record(const TagsResponse*) { return TAGS; }
const RecordDesc& json_record(const LatestMetadata*) { return METADATA; }
const RecordDesc& json_record(const ClientStatsRecord*) { return CLIENT; }
const RecordDesc& json_record(const ServerStatsRecord*) { return SERVER; }
const RecordDesc& json_record(const LatestResponse*) { return LATEST; }
const RecordDesc& json_record(const ServerLatestResponse*) { return SERVER_LATEST; }
const RecordDesc& json_record(const TagStatus*) { return TAG_STATUS; }
const RecordDesc& json_record(const StatusEnvelope*) { return STATUS; }
const RecordDesc& json_record(const SeriesRequest*) { return SERIES_REQUEST; }
const RecordDesc& json_record(const Series*) { return SERIES; }
const RecordDesc& json_record(const SeriesResponse*) { return SERIES_RESPONSE; }

}  // namespace brenvik
