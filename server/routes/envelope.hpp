#pragma once
// The answer of the record API: the upstream records with the sequences they cover
// (by position) and the range the upstream still holds (from its metadata).

#include "common/json_schema.hpp"
#include "server/upstream/records.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace brenvik::routes {

template <class Record>
struct Envelope {
    std::vector<Record> records;
    std::optional<std::uint64_t> seq_min;
    std::optional<std::uint64_t> seq_max;
    std::optional<std::uint64_t> global_seq_min;
    std::optional<std::uint64_t> global_seq_max;
};

template <class Record>
const json::RecordDesc& json_record(const Envelope<Record>*) {
    using E = Envelope<Record>;
    static constexpr std::array fields{
        json::field<&E::records>("records"),
        json::field<&E::seq_min>("seq_min", json::Need::Defaulted),
        json::field<&E::seq_max>("seq_max", json::Need::Defaulted),
        json::field<&E::global_seq_min>("global_seq_min", json::Need::Defaulted),
        json::field<&E::global_seq_max>("global_seq_max", json::Need::Defaulted),
    };
    static constexpr auto sorted = json::sorted_order(fields);
    static constexpr json::RecordDesc desc{.expecting = "struct Envelope", .fields = fields, .sorted = sorted};
    return desc;
}

// Takes the records over; `seq_min`/`seq_max` are the first and last record's sequence,
// whatever their values.
template <class Response>
auto make_envelope(Response&& answer) {
    using Record = typename decltype(answer.records)::value_type;
    Envelope<Record> e;
    e.records = std::move(answer.records);
    if (!e.records.empty()) {
        e.seq_min = e.records.front().sequence;
        e.seq_max = e.records.back().sequence;
    }
    if (answer.metadata) {
        e.global_seq_min = answer.metadata->min_sequence;
        e.global_seq_max = answer.metadata->max_sequence;
    }
    return e;
}

}  // namespace brenvik::routes
