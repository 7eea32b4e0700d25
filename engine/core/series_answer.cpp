/*
 * Describes to the JSON reader how a series answer maps onto SeriesEntry and SeriesEnvelope, and
 * tells callers which entry columns hold the values of a client or server tag. The descriptions
 * are compile-time tables reached through the json_record overloads. value_columns supplies member
 * pointers, so one loop can serve both kinds.
 */
#include "engine/core/series_answer.hpp"

#include <array>

namespace brenvik::engine {
namespace {

using json::field;
using json::Need;
using E = SeriesEntry;

// In the byte order of the names, the order the server writes them in, so the reader
// meets each member where it expects the next one.
constexpr std::array SERIES_ENTRY_FIELDS{
    field<&E::cursor>("cursor"),
    field<&E::decode_error>("decode_error", Need::Defaulted),
    field<&E::duplicated>("duplicated", Need::Defaulted),
    field<&E::gap>("gap"),
    field<&E::invalid_key>("invalid_key", Need::Defaulted),
    field<&E::lost>("lost", Need::Defaulted),
    field<&E::max_sequence>("max_sequence"),
    field<&E::min_sequence>("min_sequence"),
    field<&E::next>("next"),
    field<&E::packets_received>("packets_received", Need::Defaulted),
    field<&E::packets_sent>("packets_sent", Need::Defaulted),
    field<&E::received>("received", Need::Defaulted),
    field<&E::recv_error>("recv_error", Need::Defaulted),
    field<&E::reordered>("reordered", Need::Defaulted),
    field<&E::reset>("reset"),
    field<&E::restart>("restart"),
    field<&E::rtt_avg_ns>("rtt_avg_ns", Need::Defaulted),
    field<&E::rtt_max_ns>("rtt_max_ns", Need::Defaulted),
    field<&E::rtt_min_ns>("rtt_min_ns", Need::Defaulted),
    field<&E::rtt_p50_ns>("rtt_p50_ns", Need::Defaulted),
    field<&E::rtt_p90_ns>("rtt_p90_ns", Need::Defaulted),
    field<&E::rtt_p95_ns>("rtt_p95_ns", Need::Defaulted),
    field<&E::rtt_p99_ns>("rtt_p99_ns", Need::Defaulted),
    field<&E::run>("run"),
    field<&E::send_error>("send_error", Need::Defaulted),
    field<&E::sent>("sent", Need::Defaulted),
    field<&E::sequence>("sequence"),
    field<&E::tag>("tag"),
    field<&E::timestamp>("timestamp"),
    field<&E::truncated>("truncated"),
};
// Derived from the field table, so an added field needs no second edit here. In that table the
// eighteen value columns are marked Defaulted, because client and server entries carry different
// ones; the bookkeeping members are not.
constexpr auto SERIES_ENTRY_SORTED = json::sorted_order(SERIES_ENTRY_FIELDS);
constexpr json::RecordDesc SERIES_ENTRY_RECORD{
    .expecting = "struct SeriesEntry", .fields = SERIES_ENTRY_FIELDS, .sorted = SERIES_ENTRY_SORTED};

// Unlike the entry's table, this one is not in byte order of the names, so the sorted order
// computed below differs from the listing.
constexpr std::array SERIES_ENVELOPE_FIELDS{
    field<&SeriesEnvelope::fields>("fields"),   field<&SeriesEnvelope::series>("series"),
    field<&SeriesEnvelope::missing>("missing"), field<&SeriesEnvelope::busy>("busy"),
    field<&SeriesEnvelope::failed>("failed"),
};
constexpr auto SERIES_ENVELOPE_SORTED = json::sorted_order(SERIES_ENVELOPE_FIELDS);
constexpr json::RecordDesc SERIES_ENVELOPE_RECORD{
    .expecting = "struct SeriesEnvelope", .fields = SERIES_ENVELOPE_FIELDS, .sorted = SERIES_ENVELOPE_SORTED};

// Position i must match values[i] of the rate buffer: seven latencies, then five counters, so sent
// is at 7. The entry declares its counters first, so its order cannot be copied. Since the
// pointers share one type, a swap would compile and put numbers under the wrong attribute.
constexpr std::array<json::NumberColumn E::*, 12> CLIENT_COLUMNS{
    &E::rtt_avg_ns, &E::rtt_min_ns, &E::rtt_max_ns, &E::rtt_p50_ns, &E::rtt_p90_ns, &E::rtt_p95_ns,
    &E::rtt_p99_ns, &E::sent,       &E::received,   &E::lost,       &E::reordered,  &E::duplicated};
// The order again differs from the entry's declaration: recv_error is at 2, where the entry has
// invalid_key.
constexpr std::array<json::NumberColumn E::*, 6> SERVER_COLUMNS{
    &E::packets_received, &E::packets_sent, &E::recv_error, &E::send_error, &E::decode_error, &E::invalid_key};

}  // namespace

// The pointer only selects the overload by its type and is never read, so a null one will do.
const json::RecordDesc& json_record(const SeriesEntry*) { return SERIES_ENTRY_RECORD; }
const json::RecordDesc& json_record(const SeriesEnvelope*) { return SERIES_ENVELOPE_RECORD; }

// The span views a table with static storage, so it stays valid after the call. It has 6 columns
// for a server and 12 for any other kind.
std::span<json::NumberColumn SeriesEntry::* const> value_columns(TagType kind) {
    if (kind == TagType::Server) return SERVER_COLUMNS;
    return CLIENT_COLUMNS;
}

}  // namespace brenvik::engine
