#pragma once
// The answer shape of the record API (`/api/data`, `/api/sequence`): the server writes it
// and the graph engine reads it through this one table. `seq_min`/`seq_max` describe the
// records of the answer, `global_seq_*` what the upstream still holds for the tag.

#include "common/json_schema.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace brenvik {

template <class Record>
struct DataResponse {
    std::vector<Record> records;
    std::optional<std::uint64_t> seq_min;
    std::optional<std::uint64_t> seq_max;
    std::optional<std::uint64_t> global_seq_min;
    std::optional<std::uint64_t> global_seq_max;
};

template <class Record>
const json::RecordDesc& json_record(const DataResponse<Record>*) {
    using D = DataResponse<Record>;
    static constexpr std::array fields{
        json::field<&D::records>("records"),
        json::field<&D::seq_min>("seq_min", json::Need::Defaulted),
        json::field<&D::seq_max>("seq_max", json::Need::Defaulted),
        json::field<&D::global_seq_min>("global_seq_min", json::Need::Defaulted),
        json::field<&D::global_seq_max>("global_seq_max", json::Need::Defaulted),
    };
    static constexpr auto sorted = json::sorted_order(fields);
    static constexpr json::RecordDesc desc{.expecting = "struct DataResponse", .fields = fields, .sorted = sorted};
    return desc;
}

}  // namespace brenvik
