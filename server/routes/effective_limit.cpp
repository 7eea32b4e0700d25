/*
 * Settles how many records a request may ask the upstream for.
 */
#include "server/routes/effective_limit.hpp"

#include "server/routes/api.hpp"

namespace brenvik::routes {

std::uint64_t effective_limit(std::string_view route, std::uint64_t requested, std::optional<std::uint64_t> max,
                              const log::Span* span) {
    // Raised before the bound is applied. With a maximum of 500, 0 gives 1, 500 passes without a
    // log line, and 501 gives 500 with one.
    std::uint64_t n = requested == 0 ? 1 : requested;
    if (max && n > *max) {
        BRENVIK_DEBUG(API_LOG_TARGET, "limit clamped by api_max_limit",
                      {log::display("endpoint", route), log::number("requested", n), log::number("effective", *max)},
                      span);
        return *max;
    }
    return n;
}

}  // namespace brenvik::routes
