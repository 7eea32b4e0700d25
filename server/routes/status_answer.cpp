/*
 * Chooses a table of names and member pointers by the tag's type, then writes one JSON key per row
 * in table order. The tables hold no values, so one loop serves both types.
 */
#include "status_answer.hpp"

#include "common/json_writer.hpp"

#include <array>
#include <span>
#include <utility>

namespace brenvik::routes {

namespace {
using Counter = std::pair<std::string_view, std::uint64_t TagStatus::*>;

// In byte order of the names.
constexpr std::array<Counter, 3> CLIENT_COUNTERS{{
    {"duplicated", &TagStatus::duplicated},
    {"lost", &TagStatus::lost},
    {"reordered", &TagStatus::reordered},
}};
constexpr std::array<Counter, 2> SERVER_COUNTERS{{
    {"recv_error", &TagStatus::recv_error},
    {"send_error", &TagStatus::send_error},
}};
}  // namespace

std::string status_answer(const StatusEnvelope& envelope, StatType type) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    if (envelope.status) {
        // The arrays differ in length, 3 and 2, and so in type; converting both to a span gives
        // the conditional one type. Anything other than Client takes the server counters.
        std::span<const Counter> counters =
            type == StatType::Client ? std::span<const Counter>(CLIENT_COUNTERS) : std::span<const Counter>(SERVER_COUNTERS);
        for (const auto& [name, member] : counters) {
            w.key(name);
            w.unsigned_int((*envelope.status).*member);
        }
    }
    w.end_object();
    return out;
}

}  // namespace brenvik::routes
