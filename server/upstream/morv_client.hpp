#pragma once
// The one client of the Morvantile API: base URL, optional Basic authorization and a
// shared connection pool. Every call ends in what its reader makes of the answer (a
// decoded record, or an answer passed on) or one MorvError.

#include "common/json_reader.hpp"
#include "common/json_writer.hpp"
#include "common/result.hpp"
#include "server/config.hpp"
#include "server/upstream/morv_error.hpp"
#include "server/upstream/records.hpp"
#include "server/upstream/secret_redactor.hpp"
#include "common/stat_type.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brenvik {

class CallSharing;
class CurlPool;

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Answers larger than this are refused rather than held in memory.
inline constexpr std::size_t MAX_UPSTREAM_BODY_BYTES = std::size_t{64} << 20;
// The body of a failed status is kept up to this size (enough to read any error the
// service sends) and counted past it, so a huge error answer costs neither memory nor log.
inline constexpr std::size_t MAX_ERROR_BODY_BYTES = std::size_t{64} << 10;

// "Basic " + Base64("brenvik:" + secret), or nullopt without a non-empty secret.
std::optional<std::string> authorization_value(const AppConfig& config);

// base + "/" + path, then "?" and the pairs form-urlencoded when there are any.
std::string request_url(std::string_view base, std::string_view path, const QueryPairs& query);

// Where a "sequence" page starts and which way it runs ("forward" or "backward").
struct SequenceStart {
    std::uint64_t seq = 0;
    std::string_view direction;
};

// The query of a records call for a tag of type `type`: to "latest" or "oldest" (the newest
// or oldest `limit` records), or to "sequence" with `from` (a page from that sequence on).
QueryPairs records_query(StatType type, std::string_view tag, std::uint64_t limit, std::optional<SequenceStart> from);

// What the body of a 2xx answer becomes for its caller (a decoded record, or an answer passed
// on): the value, or the reader's message, which stays out of the error (it may quote
// upstream text).
template <class R>
using BodyReader = Result<R, std::string> (*)(std::string body);

class MorvClient {
public:
    // The pool's transfers run on `executor`, an event loop of the server's.
    static Result<MorvClient, MorvError> create(const AppConfig& config, boost::asio::any_io_executor executor);

    boost::asio::awaitable<Result<std::vector<std::string>, MorvError>> fetch_tags(StatType type) const;

    // One GET of `path` (no leading slash), its body turned into R by `read`; does not log.
    template <class R>
    boost::asio::awaitable<Result<R, MorvError>> try_get_read(std::string path, QueryPairs query,
                                                              BodyReader<R> read) const {
        auto body = co_await send(path, std::move(query), std::nullopt);
        if (!body) co_return Err{std::move(body.error())};
        co_return read_body(read, std::move(body).value());
    }

    // As try_get_read, and logs a failure once.
    template <class R>
    boost::asio::awaitable<Result<R, MorvError>> get_read(std::string path, QueryPairs query,
                                                          BodyReader<R> read) const {
        auto result = co_await try_get_read(path, std::move(query), read);
        if (!result) log_failure(path, result.error());
        co_return result;
    }

    // One POST of `body` as compact JSON to `path`, its answer turned into R by `read`; does
    // not log.
    template <class R, class Body>
    boost::asio::awaitable<Result<R, MorvError>> try_post_read(std::string path, const Body& body,
                                                               BodyReader<R> read) const {
        auto answer = co_await send(path, {}, json::to_json(body, encoded_size_hint(body)));
        if (!answer) co_return Err{std::move(answer.error())};
        co_return read_body(read, std::move(answer).value());
    }

    template <class R, class Body>
    boost::asio::awaitable<Result<R, MorvError>> post_read(std::string path, const Body& body,
                                                           BodyReader<R> read) const {
        auto result = co_await try_post_read(path, body, read);
        if (!result) log_failure(path, result.error());
        co_return result;
    }

    // The same calls decoding the answer as T.
    template <class T>
    boost::asio::awaitable<Result<T, MorvError>> try_get_json(std::string path, QueryPairs query) const {
        return try_get_read(std::move(path), std::move(query), &decode<T>);
    }
    template <class T>
    boost::asio::awaitable<Result<T, MorvError>> get_json(std::string path, QueryPairs query) const {
        return get_read(std::move(path), std::move(query), &decode<T>);
    }
    template <class T, class Body>
    boost::asio::awaitable<Result<T, MorvError>> try_post_json(std::string path, const Body& body) const {
        return try_post_read(std::move(path), body, &decode<T>);
    }
    template <class T, class Body>
    boost::asio::awaitable<Result<T, MorvError>> post_json(std::string path, const Body& body) const {
        return post_read(std::move(path), body, &decode<T>);
    }

    const std::string& base_url() const { return base_url_; }
    const std::optional<std::string>& authorization() const { return authorization_; }
    // The connection pool every copy shares; tests reach the network boundary through it.
    CurlPool& pool() const { return *pool_; }

private:
    MorvClient() = default;

    template <class T>
    static Result<T, std::string> decode(std::string body) {
        return json::read<T>(body);
    }

    template <class R>
    static Result<R, MorvError> read_body(BodyReader<R> read, std::string body) {
        auto r = read(std::move(body));
        if (!r) return Err{MorvError::parse("error decoding response body")};
        return std::move(r).value();
    }

    // The body of a 2xx answer, or the error. A present `post_body` makes it a POST.
    boost::asio::awaitable<Result<std::string, MorvError>> send(const std::string& path, QueryPairs query,
                                                                std::optional<std::string> post_body) const;
    static void log_failure(std::string_view path, const MorvError& error);

    std::string base_url_;
    std::optional<std::string> authorization_;
    SecretRedactor secrets_;  // kept out of the text of a failed status
    long connect_timeout_ms_ = 0;
    long request_timeout_ms_ = 0;
    std::shared_ptr<CurlPool> pool_;
    std::shared_ptr<CallSharing> sharing_;  // only with upstream_coalesce_ms set
};

}  // namespace brenvik
