/*
 * Serves the simulated HTTP API. handle() applies the optional delay and passes the request with
 * the current time to answer(), which checks authorization, path, endpoint and method in that
 * order, then injects a configured fault or calls route(). route() reads the parameters and builds
 * the regular answer from the generator. Request handling is const: the constructor prepares the
 * authorization text, fault sets and full tag lists that requests then share.
 */
#include "sim/service.hpp"

#include "sim/answers.hpp"
#include "sim/query.hpp"

#include "common/basic_auth.hpp"
#include "common/json_reader.hpp"
#include "shell/http/request.hpp"
#include "shell/log.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>

namespace brenvik::sim {

namespace asio = boost::asio;
using http::bhttp::status;

namespace {

constexpr std::string_view API_PREFIX = "/api/v1/";

// "latest" for "/api/v1/latest?tag=...": the endpoint a target names, or "" outside the API.
std::string_view endpoint_of(std::string_view target) {
    std::string_view path = http::target_path(target);
    // "/api/v1/" alone also gives "", which answer() refuses as an unknown endpoint.
    return path.starts_with(API_PREFIX) ? path.substr(API_PREFIX.size()) : std::string_view{};
}

// An empty list matches nothing here; handle() tests for an empty latency_paths itself, because
// there it means all endpoints.
bool listed(const std::vector<std::string>& names, std::string_view endpoint) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n == "*" || n == endpoint; });
}

Result<StatType, std::string> type_of_query(const Query& q) {
    auto t = q.text("type");
    if (!t) return Err{t.error()};
    return requested_type(*t);
}

}  // namespace

std::int64_t now_unix_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The body reads options_ and generator_ because the parameters have been moved from. The tag
// lists are rendered once per type, with stopped tags included.
SimService::SimService(SimOptions options, std::shared_ptr<const Generator> generator)
    : options_(std::move(options)), generator_(std::move(generator)) {
    if (options_.secret) authorization_ = basic_authorization(*options_.secret);
    for (StatType type : {StatType::Client, StatType::Server}) {
        std::vector<std::string> names;
        for (const auto& t : generator_->tags(type)) names.push_back(t.name);
        if (options_.invalid_tags) {
            for (auto& bad : invalid_tag_names()) names.push_back(std::move(bad));
        }
        tags_json_[static_cast<std::size_t>(type)] = tags_json(names, type);
    }
    faults_.busy.insert(options_.busy_tags.begin(), options_.busy_tags.end());
    faults_.failed.insert(options_.failed_tags.begin(), options_.failed_tags.end());
    fail_tags_.insert(options_.fail_tags.begin(), options_.fail_tags.end());
}

// Built for each request, unlike tags_json_, because the list shrinks as tags stop.
std::string SimService::listed_tags_json(StatType type, std::int64_t now_ms) const {
    std::vector<std::string> names;
    for (const auto& t : generator_->tags(type)) {
        // A tag is still listed in the millisecond it stops: with stop_ms 5000 it is present at
        // 5000 and gone at 5001.
        if (!t.stop_ms || now_ms <= *t.stop_ms) names.push_back(t.name);
    }
    if (options_.invalid_tags) {
        for (auto& bad : invalid_tag_names()) names.push_back(std::move(bad));
    }
    return tags_json(names, type);
}

// One matching tag among the cursors is enough to fail the whole series request. An unreadable
// query returns false, so that route() can answer with its own 400.
bool SimService::names_failing_tag(std::string_view endpoint, const http::Request& request) const {
    if (fail_tags_.empty()) return false;
    if (endpoint == "series") {
        auto body = json::read<SeriesBody>(request.body());
        if (!body) return false;  // refused as a bad body later
        return std::any_of(body->after.begin(), body->after.end(), [&](const std::string& cursor) {
            // Without a colon, find() gives npos and the whole text is taken as the tag.
            return fail_tags_.contains(std::string_view(cursor).substr(0, cursor.find(':')));
        });
    }
    auto query = Query::parse(http::target_query(request.target()));
    if (!query) return false;
    auto tag = query->text("tag");
    return tag && fail_tags_.contains(*tag);
}

// `request` is held by reference across the wait, so the caller must keep it alive until the
// coroutine finishes. The delay comes before the checks and ignores the fault window, so refusals
// such as a 401 can wait too.
asio::awaitable<http::Response> SimService::handle(const http::Request& request) const {
    if (options_.latency_ms > 0 &&
        (options_.latency_paths.empty() || listed(options_.latency_paths, endpoint_of(request.target())))) {
        asio::steady_timer delay(co_await asio::this_coro::executor, std::chrono::milliseconds(options_.latency_ms));
        // as_tuple hands back an error as a value instead of throwing it, so a wait that ends
        // early still leads to an answer.
        co_await delay.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    // The clock is read after the delay, so the answer reflects the moment it is built, not the
    // request's arrival.
    http::Response response = answer(request, now_unix_ms());
    BRENVIK_DEBUG("morvantile_sim", "answered",
                  {log::display("method", request.method_string()), log::display("target", request.target()),
                   log::number("status", std::uint64_t{static_cast<unsigned>(response.status)}),
                   log::number("bytes", std::uint64_t{response.body().size()})});
    co_return response;
}

// Refusals come before faults, so an injected fault does not replace a 401, 404 or 405 decided
// here.
http::Response SimService::answer(const http::Request& request, std::int64_t now_ms) const {
    if (authorization_) {
        auto given = request.find(http::bhttp::field::authorization);
        if (given == request.end() || given->value() != *authorization_) {
            http::Response r = http::json_error(status::unauthorized, "invalid or missing authorization");
            r.headers.set(http::bhttp::field::www_authenticate, "Basic realm=\"morvantile\"");
            return r;
        }
    }
    if (!http::target_path(request.target()).starts_with(API_PREFIX)) {
        return http::json_error(status::not_found, "not found");
    }
    std::string_view endpoint = endpoint_of(request.target());
    constexpr std::array ENDPOINTS{std::string_view("tags"),     std::string_view("latest"),
                                   std::string_view("oldest"),   std::string_view("sequence"),
                                   std::string_view("status"),   std::string_view("series")};
    if (std::find(ENDPOINTS.begin(), ENDPOINTS.end(), endpoint) == ENDPOINTS.end()) {
        return http::json_error(status::not_found, "not found");
    }
    const bool post_only = endpoint == "series";
    const auto method = request.method();
    const bool allowed = post_only ? method == http::bhttp::verb::post
                                   : method == http::bhttp::verb::get || method == http::bhttp::verb::head;
    if (!allowed) {
        http::Response r = http::json_error(status::method_not_allowed, "method not allowed");
        r.headers.set(http::bhttp::field::allow, post_only ? "POST" : "GET, HEAD");
        return r;
    }
    // Signed, so a clock behind the start gives a negative value that lies before the fault
    // window. The window is half open: from 2000 until 5000, faults happen at 2000 and 4999 but
    // not at 5000.
    const std::int64_t since_start = now_ms - generator_->start_ms();
    const bool faults_on = since_start >= static_cast<std::int64_t>(options_.faults_from_ms) &&
                           (!options_.faults_until_ms || since_start < static_cast<std::int64_t>(*options_.faults_until_ms));
    if (!faults_on) return route(endpoint, request, now_ms);
    // A failure wins over a malformed answer for the same endpoint. The request is searched for
    // tags only when its endpoint is not listed, and fail_tags has no effect without fail_status.
    if (options_.fail_status && (listed(options_.fail_paths, endpoint) || names_failing_tag(endpoint, request))) {
        return http::text_response(static_cast<status>(*options_.fail_status), "text/plain; charset=utf-8",
                                   options_.fail_body);
    }
    if (listed(options_.malformed_paths, endpoint)) {
        // Cut off mid-document: a reader must reject it rather than use part of it.
        return http::json_response(status::ok, R"({"records":[{"timestamp":"2025-01-31T08:15:00.123Z","seq)");
    }
    return route(endpoint, request, now_ms);
}

// Parameters are read in the order they are needed and the first bad one decides the 400. "tags"
// needs only a type, "status" adds a tag, and the paging endpoints add a limit.
http::Response SimService::route(std::string_view endpoint, const http::Request& request, std::int64_t now_ms) const {
    const Generator& gen = *generator_;
    if (endpoint == "series") {
        auto answer = series_json(gen, request.body(), now_ms, faults_);
        if (!answer) return http::json_error(status::bad_request, answer.error());
        return http::json_response(status::ok, std::move(*answer));
    }

    auto query = Query::parse(http::target_query(request.target()));
    if (!query) return http::json_error(status::bad_request, query.error());
    auto type = type_of_query(*query);
    if (!type) return http::json_error(status::bad_request, type.error());
    if (endpoint == "tags") {
        if (options_.unlist_stopped) return http::json_response(status::ok, listed_tags_json(*type, now_ms));
        return http::json_response(status::ok, tags_json_[static_cast<std::size_t>(*type)]);
    }

    auto tag_name = query->text("tag");
    if (!tag_name) return http::json_error(status::bad_request, tag_name.error());
    // An unknown tag is not a 400: status_json() and records_json() receive the null pointer, and
    // paging works on a default Window.
    const TagModel* tag = gen.find(*type, *tag_name);
    if (endpoint == "status") return http::json_response(status::ok, status_json(gen, tag, now_ms));

    auto limit = query->number("limit");
    if (!limit) return http::json_error(status::bad_request, limit.error());
    // A limit above MAX_PAGE_RECORDS is lowered without an error, unlike the series limit, which
    // is refused.
    const std::uint64_t n = std::min(*limit, MAX_PAGE_RECORDS);
    Window w = tag ? gen.window(*tag, now_ms) : Window{};
    Page page;
    if (endpoint == "latest") {
        page = latest_page(w, n);
    } else if (endpoint == "oldest") {
        page = oldest_page(w, n);
    } else {
        // This branch means "sequence" only because answer() lets no other name through; a further
        // endpoint needs its own branch before it.
        auto seq = query->number("seq");
        if (!seq) return http::json_error(status::bad_request, seq.error());
        auto direction = query->text("direction");
        if (!direction) return http::json_error(status::bad_request, direction.error());
        if (*direction != "forward" && *direction != "backward") {
            return http::json_error(status::bad_request,
                                "invalid direction '" + *direction + "': must be 'forward' or 'backward'");
        }
        page = sequence_page(w, *seq, n, *direction == "forward" ? Direction::Forward : Direction::Backward);
    }
    return http::json_response(status::ok, records_json(gen, tag, w, page));
}

}  // namespace brenvik::sim
