#pragma once
// The query of /api/series and its validation into the upstream series request.

#include "common/result.hpp"
#include "server/routes/api_error.hpp"
#include "server/routes/query_reader.hpp"
#include "server/upstream/records.hpp"
#include "common/series_limits.hpp"
#include "common/stat_type.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brenvik::routes {

inline constexpr std::size_t MAX_SERIES_CURSORS = SERIES_MAX_CURSORS;
inline constexpr std::size_t MAX_SERIES_FIELDS = SERIES_MAX_FIELDS;
inline constexpr std::size_t MAX_FIELD_NAME_BYTES = SERIES_MAX_FIELD_BYTES;
inline constexpr std::uint64_t MAX_SERIES_LIMIT = SERIES_MAX_ROWS;

struct SeriesQuery {
    std::string type;
    std::string fields;
    std::vector<std::string> after;
    std::optional<std::uint64_t> limit;
    std::optional<std::string> time;
};

inline constexpr std::array SERIES_QUERY_PARAMS{
    query_param<&SeriesQuery::type>("type", Presence::Required, Repeat::Last),
    query_param<&SeriesQuery::fields>("fields", Presence::Required, Repeat::Last),
    query_param<&SeriesQuery::after>("after", Presence::Optional, Repeat::Append),
    query_param<&SeriesQuery::limit>("limit", Presence::Optional, Repeat::Last),
    query_param<&SeriesQuery::time>("time", Presence::Optional, Repeat::Last),
};

struct ValidatedSeries {
    StatType type;
    SeriesRequest request;  // the upstream body, member for member
};

// Split at ",", trim white space, drop empty pieces.
std::vector<std::string> parse_series_fields(std::string_view fields);

// The first failure, in a fixed order, as a BadRequest.
Result<ValidatedSeries, ApiError> validate_series_query(SeriesQuery query);

}  // namespace brenvik::routes
