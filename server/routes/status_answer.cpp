/*
 * Writes a tag's counters as one flat JSON object, choosing the table by stat type. Each table
 * pairs a JSON name with a member of TagStatus, and compile-time checks hold the tables to the
 * shared health counter names.
 */
#include "server/routes/status_answer.hpp"

#include "common/counters.hpp"
#include "common/json_writer.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

namespace brenvik::routes {

namespace {
using Counter = std::pair<std::string_view, std::uint64_t TagStatus::*>;

// In byte order of the names.
constexpr std::array<Counter, 3> CLIENT_COUNTERS{{
    {counters::DUPLICATED, &TagStatus::duplicated},
    {counters::LOST, &TagStatus::lost},
    {counters::REORDERED, &TagStatus::reordered},
}};
constexpr std::array<Counter, 2> SERVER_COUNTERS{{
    {counters::RECV_ERROR, &TagStatus::recv_error},
    {counters::SEND_ERROR, &TagStatus::send_error},
}};

// True when same_as_health accepts the table's names for this type and the names stand in sorted
// order. Used in a static_assert, it stops the build when a table drifts from the shared names.
template <std::size_t N>
constexpr bool covers_health(StatType type, const std::array<Counter, N>& table) {
    std::array<std::string_view, N> names{};
    for (std::size_t i = 0; i < N; ++i) names[i] = table[i].first;
    return counters::same_as_health(type, names) && std::is_sorted(names.begin(), names.end());
}
static_assert(covers_health(StatType::Client, CLIENT_COUNTERS));
static_assert(covers_health(StatType::Server, SERVER_COUNTERS));
}  // namespace

std::string status_answer(const StatusEnvelope& envelope, StatType type) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    if (envelope.status) {
        std::span<const Counter> counters =
            type == StatType::Client ? std::span<const Counter>(CLIENT_COUNTERS) : std::span<const Counter>(SERVER_COUNTERS);
        // The order of the table is the order of the keys in the output.
        for (const auto& [name, member] : counters) {
            w.key(name);
            w.unsigned_int((*envelope.status).*member);
        }
    }
    w.end_object();
    return out;
}

}  // namespace brenvik::routes
