// /api/data, /api/oldest and /api/sequence: validate, bound the count, one upstream
// call, answer the records in a DataResponse.

#include "server/routes/api.hpp"

#include "common/json_writer.hpp"
#include "server/routes/api_checks.hpp"
#include "server/routes/api_error.hpp"
#include "server/routes/effective_limit.hpp"
#include "server/routes/envelope.hpp"
#include "server/routes/query_reader.hpp"

#include <array>

namespace brenvik::routes {

namespace {

struct DataQuery {
    std::string tag;
    std::string type;
    std::uint64_t limit = 300;
};

struct OldestQuery {
    std::string tag;
    std::string type;
    std::uint64_t limit = 1;
};

struct SequenceQuery {
    std::string tag;
    std::string type;
    std::uint64_t seq = 0;
    std::uint64_t limit = 300;
    std::string direction = "forward";  // default_direction
};

constexpr std::array DATA_PARAMS{
    query_param<&DataQuery::tag>("tag", Presence::Required),
    query_param<&DataQuery::type>("type", Presence::Required),
    query_param<&DataQuery::limit>("limit", Presence::Optional),
};
constexpr std::array OLDEST_PARAMS{
    query_param<&OldestQuery::tag>("tag", Presence::Required),
    query_param<&OldestQuery::type>("type", Presence::Required),
    query_param<&OldestQuery::limit>("limit", Presence::Optional),
};
constexpr std::array SEQUENCE_PARAMS{
    query_param<&SequenceQuery::tag>("tag", Presence::Required),
    query_param<&SequenceQuery::type>("type", Presence::Required),
    query_param<&SequenceQuery::seq>("seq", Presence::Required),
    query_param<&SequenceQuery::limit>("limit", Presence::Optional),
    query_param<&SequenceQuery::direction>("direction", Presence::Optional),
};

template <class Answer>
http::Response envelope_answer(Result<Answer, MorvError>&& fetched) {
    if (!fetched) return ApiError::upstream(std::move(fetched.error())).to_response();
    const std::size_t size_hint = encoded_size_hint(fetched.value());
    auto envelope = make_envelope(std::move(fetched).value());
    return http::json_response(http::bhttp::status::ok, json::to_json(envelope, size_hint));
}

// `endpoint` is "data" or "oldest"; the upstream path is "latest" or "oldest".
template <class Query, std::size_t N>
boost::asio::awaitable<http::Response> latest_or_oldest(const http::RequestContext& ctx, std::string_view endpoint,
                                                        std::string_view upstream_path,
                                                        const std::array<QueryParam, N>& params) {
    auto query = read_query<Query>(ctx.query(), params);
    if (!query) co_return query_rejection(query.error());
    const Query& q = query.value();
    auto type = check_tag_and_type(q.tag, q.type);
    if (!type) co_return type.error().to_response();

    const std::uint64_t limit = effective_limit(endpoint, q.limit, ctx.state.api_max_limit, ctx.span);
    BRENVIK_INFO(API_LOG_TARGET, std::string(endpoint) + " request",
                 {log::display("tag", q.tag), log::diagnostic("stat_type", debug_name(*type)), log::number("limit", limit)},
                 ctx.span);

    http::Response answer;
    if (*type == StatType::Client) {
        answer = envelope_answer(co_await ctx.state.client->fetch_latest_with_meta(upstream_path, q.tag, limit));
    } else {
        answer = envelope_answer(co_await ctx.state.client->fetch_server_latest_with_meta(upstream_path, q.tag, limit));
    }
    if (answer.status == http::bhttp::status::ok) {
        BRENVIK_INFO(API_LOG_TARGET, std::string(endpoint) + " response",
                     {log::display("tag", q.tag), log::diagnostic("stat_type", debug_name(*type))}, ctx.span);
    }
    co_return answer;
}

}  // namespace

boost::asio::awaitable<http::Response> api_data(const http::RequestContext& ctx) {
    co_return co_await latest_or_oldest<DataQuery>(ctx, "data", "latest", DATA_PARAMS);
}

boost::asio::awaitable<http::Response> api_oldest(const http::RequestContext& ctx) {
    co_return co_await latest_or_oldest<OldestQuery>(ctx, "oldest", "oldest", OLDEST_PARAMS);
}

boost::asio::awaitable<http::Response> api_sequence(const http::RequestContext& ctx) {
    auto query = read_query<SequenceQuery>(ctx.query(), SEQUENCE_PARAMS);
    if (!query) co_return query_rejection(query.error());
    const SequenceQuery& q = query.value();
    auto type = check_tag_and_type(q.tag, q.type);
    if (!type) co_return type.error().to_response();
    if (q.direction != "forward" && q.direction != "backward") {
        co_return ApiError::bad_request("invalid direction '" + q.direction + "': must be 'forward' or 'backward'")
            .to_response();
    }

    const std::uint64_t limit = effective_limit("sequence", q.limit, ctx.state.api_max_limit, ctx.span);
    BRENVIK_INFO(API_LOG_TARGET, "sequence request",
                 {log::display("tag", q.tag), log::diagnostic("stat_type", debug_name(*type)), log::number("seq", q.seq),
                  log::number("limit", limit), log::display("direction", q.direction)},
                 ctx.span);

    http::Response answer;
    if (*type == StatType::Client) {
        answer = envelope_answer(co_await ctx.state.client->fetch_sequence(q.tag, q.seq, limit, q.direction));
    } else {
        answer = envelope_answer(co_await ctx.state.client->fetch_server_sequence(q.tag, q.seq, limit, q.direction));
    }
    if (answer.status == http::bhttp::status::ok) {
        BRENVIK_INFO(API_LOG_TARGET, "sequence response",
                     {log::display("tag", q.tag), log::diagnostic("stat_type", debug_name(*type))}, ctx.span);
    }
    co_return answer;
}

}  // namespace brenvik::routes
