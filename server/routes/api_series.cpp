// /api/series: validate the batch, forward it as one upstream POST, pass the columnar
// answer back (as it came when it is already in our written form, else re-encoded).

#include "server/routes/api.hpp"

#include "server/routes/series_answer.hpp"
#include "server/routes/series_error.hpp"
#include "server/routes/series_query.hpp"

namespace brenvik::routes {

boost::asio::awaitable<http::Response> api_series(const http::RequestContext& ctx) {
    auto query = read_query<SeriesQuery>(ctx.query(), SERIES_QUERY_PARAMS);
    if (!query) co_return query_rejection(query.error());
    // The query is moved into the validation and must not be read again; from here on the handler
    // works on the validated form.
    auto validated = validate_series_query(std::move(query).value());
    if (!validated) co_return validated.error().to_response();
    // Refers into validated, which stays in the coroutine frame while the upstream call is
    // awaited.
    const ValidatedSeries& v = validated.value();
    const std::string_view stat_type = debug_name(v.type);

    BRENVIK_INFO(API_LOG_TARGET, "series request",
                 {log::diagnostic("stat_type", stat_type), log::number("count", std::uint64_t{v.request.after.size()})},
                 ctx.span);

    auto answer = co_await ctx.state.client->post_read("series", v.request, &series_answer);
    // Uses the series route's own error mapping instead of the ApiError answer that the record and
    // status routes give.
    if (!answer) co_return series_upstream_error(answer.error());
    SeriesAnswer& series = answer.value();
    // Series counted as missing, busy or failed do not change the status: the answer is still a
    // 200, and the counts are logged here.
    BRENVIK_INFO(API_LOG_TARGET, "series response",
                 {log::diagnostic("stat_type", stat_type), log::number("series", std::uint64_t{series.series}),
                  log::number("missing", std::uint64_t{series.missing}),
                  log::number("busy", std::uint64_t{series.busy}),
                  log::number("failed", std::uint64_t{series.failed})},
                 ctx.span);
    // The body is moved out last, after the counts have been read from the same object.
    co_return http::json_response(http::bhttp::status::ok, std::move(series.body));
}

}  // namespace brenvik::routes
