// /api/data, /api/oldest and /api/sequence: validate, bound the count, one upstream
// call, answer the records in a DataResponse.

#include "server/routes/api.hpp"

#include "server/routes/api_checks.hpp"
#include "server/routes/api_error.hpp"
#include "server/routes/effective_limit.hpp"
#include "server/routes/query_reader.hpp"
#include "server/routes/records_answer.hpp"

#include <array>
#include <optional>
#include <span>

namespace brenvik::routes {

namespace {

struct DataQuery {
    std::string tag;
    std::string type;
    // Used when the request gives no limit; effective_limit() still bounds it.
    std::uint64_t limit = 300;
};

struct OldestQuery {
    std::string tag;
    std::string type;
    // One record by default, where the other two routes start from 300.
    std::uint64_t limit = 1;
};

struct SequenceQuery {
    std::string tag;
    std::string type;
    // The parameter is required, so this 0 is an initial value and not a default offered to
    // clients.
    std::uint64_t seq = 0;
    std::uint64_t limit = 300;
    std::string direction = "forward";
};

// Each entry ties a query name to the member that receives it. The tables sit at namespace scope
// because the routes below hold spans over them, and a span does not keep its elements alive.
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

// What sets one record route apart; answer_records() is the same for all three.
template <class Query>
struct RecordsRoute {
    std::string_view name;           // the API route: "data", "oldest" or "sequence"
    std::string_view upstream_path;  // "latest", "oldest" or "sequence"
    std::span<const QueryParam> params;
    std::string_view request_message;
    std::string_view response_message;
};

// The API's "data" is "latest" upstream, the one route whose two names differ.
constexpr RecordsRoute<DataQuery> DATA_ROUTE{"data", "latest", DATA_PARAMS, "data request", "data response"};
constexpr RecordsRoute<OldestQuery> OLDEST_ROUTE{"oldest", "oldest", OLDEST_PARAMS, "oldest request", "oldest response"};
constexpr RecordsRoute<SequenceQuery> SEQUENCE_ROUTE{"sequence", "sequence", SEQUENCE_PARAMS, "sequence request",
                                                     "sequence response"};

// A query with a start sequence asks for a page from it rather than an end of the records.
template <class Query>
constexpr bool PAGES_FROM_SEQUENCE = requires(const Query& q) {
    // Both members must exist for the constant to be true; of the three queries only SequenceQuery
    // has them.
    q.seq;
    q.direction;
};

// T sets both the type in the upstream query and the records_answer instance given to get_read(),
// so the two cannot disagree.
template <StatType T>
boost::asio::awaitable<http::Response> fetch_envelope(const MorvClient& client, std::string_view upstream_path,
                                                      std::string_view tag, std::uint64_t limit,
                                                      std::optional<SequenceStart> from) {
    auto answer = co_await client.get_read(std::string(upstream_path), records_query(T, tag, limit, from),
                                           &records_answer<T>);
    // The failure becomes a finished 502 response here, which leaves the caller only the status to
    // tell success by.
    if (!answer) co_return ApiError::upstream(std::move(answer.error())).to_response();
    co_return http::json_response(http::bhttp::status::ok, std::move(answer).value());
}

// Read and check the query, bound the count, one upstream call, answer the envelope.
template <class Query>
boost::asio::awaitable<http::Response> answer_records(const http::RequestContext& ctx,
                                                      const RecordsRoute<Query>& route) {
    auto query = read_query<Query>(ctx.query(), route.params);
    if (!query) co_return query_rejection(query.error());
    // Refers into query, which lives in the coroutine frame, so the tag passed on as a view stays
    // valid across the co_await below.
    const Query& q = query.value();
    auto type = check_tag_and_type(q.tag, q.type);
    if (!type) co_return type.error().to_response();
    // Stays empty for the data and oldest routes, which have no start sequence.
    std::optional<SequenceStart> from;
    // Has to be resolved at compile time: the other query types have no direction or seq, so a
    // plain if would not compile for them.
    if constexpr (PAGES_FROM_SEQUENCE<Query>) {
        // The comparison is exact, so "Forward" or an empty direction is answered with a 400
        // before anything is logged or sent.
        if (q.direction != "forward" && q.direction != "backward") {
            co_return ApiError::bad_request("invalid direction '" + q.direction + "': must be 'forward' or 'backward'")
                .to_response();
        }
        from = SequenceStart{q.seq, q.direction};
    }

    // Computed before the request is logged, so the log shows the limit sent upstream and not the
    // one the client asked for.
    const std::uint64_t limit = effective_limit(route.name, q.limit, ctx.state.api_max_limit, ctx.span);
    if constexpr (PAGES_FROM_SEQUENCE<Query>) {
        BRENVIK_INFO(API_LOG_TARGET, route.request_message,
                     {log::display("tag", q.tag), log::diagnostic("stat_type", debug_name(*type)),
                      log::number("seq", q.seq), log::number("limit", limit), log::display("direction", q.direction)},
                     ctx.span);
    } else {
        BRENVIK_INFO(API_LOG_TARGET, route.request_message,
                     {log::display("tag", q.tag), log::diagnostic("stat_type", debug_name(*type)),
                      log::number("limit", limit)},
                     ctx.span);
    }

    // The one place where the tag type picks the record type.
    http::Response answer;
    // The type is known only at run time but the template needs a constant, so each branch names
    // its own instance; the else branch covers Server.
    if (*type == StatType::Client) {
        answer = co_await fetch_envelope<StatType::Client>(*ctx.state.client, route.upstream_path, q.tag, limit, from);
    } else {
        answer = co_await fetch_envelope<StatType::Server>(*ctx.state.client, route.upstream_path, q.tag, limit, from);
    }
    // A failed fetch comes back as a 502 and gets no response event here; the answer is returned
    // either way.
    if (answer.status == http::bhttp::status::ok) {
        BRENVIK_INFO(API_LOG_TARGET, route.response_message,
                     {log::display("tag", q.tag), log::diagnostic("stat_type", debug_name(*type))}, ctx.span);
    }
    co_return answer;
}

}  // namespace

// A Handler takes only the context, so this wrapper supplies the route. The context is held by
// reference through the awaits and must outlive the coroutine.
boost::asio::awaitable<http::Response> api_data(const http::RequestContext& ctx) {
    co_return co_await answer_records(ctx, DATA_ROUTE);
}

boost::asio::awaitable<http::Response> api_oldest(const http::RequestContext& ctx) {
    co_return co_await answer_records(ctx, OLDEST_ROUTE);
}

// The one route that takes the paging branches: seq=50&direction=backward becomes
// SequenceStart{50, "backward"}, and leaving direction out means "forward".
boost::asio::awaitable<http::Response> api_sequence(const http::RequestContext& ctx) {
    co_return co_await answer_records(ctx, SEQUENCE_ROUTE);
}

}  // namespace brenvik::routes
