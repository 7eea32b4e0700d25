// /api/status: the error counters of one tag.

#include "server/routes/api.hpp"

#include "server/routes/api_checks.hpp"
#include "server/routes/query_reader.hpp"
#include "server/routes/status_answer.hpp"

#include <array>

namespace brenvik::routes {

namespace {
// Both members are required parameters, so neither needs a default here.
struct StatusQuery {
    std::string tag;
    std::string type;
};

constexpr std::array STATUS_PARAMS{
    query_param<&StatusQuery::tag>("tag", Presence::Required),
    query_param<&StatusQuery::type>("type", Presence::Required),
};
}  // namespace

boost::asio::awaitable<http::Response> api_status(const http::RequestContext& ctx) {
    auto query = read_query<StatusQuery>(ctx.query(), STATUS_PARAMS);
    if (!query) co_return query_rejection(query.error());
    // Refers into query, which the coroutine frame keeps until the last log event has used the
    // tag.
    const StatusQuery& q = query.value();
    auto type = check_tag_and_type(q.tag, q.type);
    if (!type) co_return type.error().to_response();

    // Logged only once the tag and type have passed their checks. The log takes debug_name(),
    // while the upstream query below takes wire_name().
    BRENVIK_INFO(API_LOG_TARGET, "status request",
                 {log::display("tag", q.tag), log::diagnostic("stat_type", debug_name(*type))}, ctx.span);
    // Built before the co_await: GCC 12 cannot keep a braced list alive across one.
    QueryPairs upstream_query{{"tag", q.tag}, {"type", std::string(wire_name(*type))}};
    // The pairs are moved into the call and must not be used again.
    auto answer = co_await ctx.state.client->get_json<StatusEnvelope>("status", std::move(upstream_query));
    // An upstream failure ends here as a 502, without a "status response" event.
    if (!answer) co_return ApiError::upstream(std::move(answer.error())).to_response();
    // The body is built from the decoded envelope and the checked type, so the upstream text is
    // not passed through as it came.
    std::string body = status_answer(answer.value(), *type);
    BRENVIK_INFO(API_LOG_TARGET, "status response",
                 {log::display("tag", q.tag), log::diagnostic("stat_type", debug_name(*type))}, ctx.span);
    co_return http::json_response(http::bhttp::status::ok, std::move(body));
}

}  // namespace brenvik::routes
