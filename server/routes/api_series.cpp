// /api/series: validate the batch, forward it as one upstream POST, pass the columnar
// answer back re-encoded.

#include "server/routes/api.hpp"

#include "common/json_writer.hpp"
#include "server/routes/series_error.hpp"
#include "server/routes/series_query.hpp"

namespace brenvik::routes {

boost::asio::awaitable<http::Response> api_series(const http::RequestContext& ctx) {
    auto query = read_query<SeriesQuery>(ctx.query(), SERIES_QUERY_PARAMS);
    if (!query) co_return query_rejection(query.error());
    auto validated = validate_series_query(std::move(query).value());
    if (!validated) co_return validated.error().to_response();
    const ValidatedSeries& v = validated.value();
    const std::string_view stat_type = debug_name(v.type);

    BRENVIK_INFO(API_LOG_TARGET, "series request",
                 {log::diagnostic("stat_type", stat_type), log::number("count", std::uint64_t{v.request.after.size()})},
                 ctx.span);

    auto answer = co_await ctx.state.client->post_json<SeriesResponse>("series", v.request);
    if (!answer) co_return series_upstream_error(answer.error());
    const SeriesResponse& series = answer.value();
    std::string body = json::to_json(series, encoded_size_hint(series));
    BRENVIK_INFO(API_LOG_TARGET, "series response",
                 {log::diagnostic("stat_type", stat_type), log::number("series", std::uint64_t{series.series.size()}),
                  log::number("missing", std::uint64_t{series.missing.size()}),
                  log::number("busy", std::uint64_t{series.busy.size()}),
                  log::number("failed", std::uint64_t{series.failed.size()})},
                 ctx.span);
    co_return http::json_response(http::bhttp::status::ok, std::move(body));
}

}  // namespace brenvik::routes
