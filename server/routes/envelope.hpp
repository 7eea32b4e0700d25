#pragma once
// The answer of the record API built from an upstream answer: the records with the
// sequences they cover (by position) and the range the upstream still holds.

#include "common/data_response.hpp"
#include "server/upstream/records.hpp"

namespace brenvik::routes {

// Takes the records over; `seq_min`/`seq_max` are the first and last record's sequence,
// whatever their values.
template <class Response>
auto make_envelope(Response&& answer) {
    using Record = typename decltype(answer.records)::value_type;
    DataResponse<Record> e;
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
