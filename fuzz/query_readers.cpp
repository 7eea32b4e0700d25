// The query-string reader and the series validation: any query either is rejected with
// a reason or yields an upstream body that reads back as the same request.

#include "common/json_reader.hpp"
#include "common/json_writer.hpp"
#include "fuzz/fuzz_check.hpp"
#include "server/routes/query_reader.hpp"
#include "server/routes/series_query.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace brenvik;
    using namespace brenvik::routes;
    auto query = read_query<SeriesQuery>(fuzz::as_text(data, size), SERIES_QUERY_PARAMS);
    if (!query) {
        FUZZ_CHECK(!query.error().empty());
        return 0;
    }
    auto validated = validate_series_query(std::move(query).value());
    if (!validated) return 0;
    const SeriesRequest& request = validated.value().request;
    FUZZ_CHECK(request.after.size() <= MAX_SERIES_CURSORS);
    FUZZ_CHECK(request.fields.size() <= MAX_SERIES_FIELDS);
    const std::string body = json::to_json(request);
    auto again = json::read<SeriesRequest>(body);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(json::to_json(*again) == body);
    return 0;
}
