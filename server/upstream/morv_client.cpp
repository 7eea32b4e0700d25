#include "server/upstream/morv_client.hpp"

#include "common/basic_auth.hpp"
#include "common/text.hpp"
#include "shell/log.hpp"
#include "server/upstream/call_sharing.hpp"
#include "server/upstream/curl_pool.hpp"
#include "server/upstream/trust_store.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include <cstdio>
#include <limits>

namespace brenvik {

namespace {

constexpr std::string_view LOG_TARGET = "brenvik::morv_client";

long to_millis(std::uint64_t secs) {
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<long>::max() / 1000);
    return static_cast<long>(std::min(secs, max) * 1000);
}

std::string form_encode(std::string_view s) {
    boost::urls::encoding_opts opts;
    opts.space_as_plus = true;
    return boost::urls::encode(s, boost::urls::unreserved_chars, opts);
}

std::string decimal(std::uint64_t v) { return std::to_string(v); }

// The text of a failed status: the body as received, or, past the kept prefix, that
// prefix cut back to a whole character and the count of the bytes not kept. The secret is
// redacted here, where the text is made, so that every log of the error shows it redacted.
std::string status_text(std::string body, std::uint64_t dropped, const SecretRedactor& secrets) {
    if (dropped > 0) {
        std::size_t keep = body.size();
        // A character cut by the cap is counted with the dropped bytes, not shown as U+FFFD.
        for (std::size_t back = 1; back <= 3 && back <= body.size(); ++back) {
            const auto c = static_cast<unsigned char>(body[body.size() - back]);
            if ((c & 0xC0) != 0x80) {
                if (c >= 0xC0 && utf8_sequence(body, body.size() - back) == 0) keep = body.size() - back;
                break;
            }
        }
        dropped += body.size() - keep;
        body.resize(keep);
    }
    SecretRedactor::Shown shown = secrets.redact(body, dropped > 0);
    dropped += shown.cut;
    std::string text = utf8_lossy(shown.text);
    if (dropped > 0) text += " \u2026 (" + std::to_string(dropped) + " more bytes)";
    return text;
}

// The options every call shares, set on each handle a call takes from the pool.
void set_shared_options(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    // Only web schemes, also after a redirect: a Location must not reach file: or others.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    trust_builtin_authorities(easy);
    // A live-poll answer (about 35 KB) in one read instead of three, each of which curl
    // follows with a poll(2) to see whether more is waiting. Kept with the handle, so a
    // connection in use holds one such buffer.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 64L << 10);
}

}  // namespace

std::optional<std::string> authorization_value(const AppConfig& config) {
    if (!config.auth || !config.auth->brenvik_secret || config.auth->brenvik_secret->empty()) return std::nullopt;
    return basic_authorization(*config.auth->brenvik_secret);
}

std::string request_url(std::string_view base, std::string_view path, const QueryPairs& query) {
    std::string url;
    url.reserve(base.size() + path.size() + 64);
    url.append(base).append("/").append(path);
    char sep = '?';
    for (const auto& [name, value] : query) {
        url += sep;
        url += form_encode(name);
        url += '=';
        url += form_encode(value);
        sep = '&';
    }
    return url;
}

QueryPairs records_query(StatType type, std::string_view tag, std::uint64_t limit, std::optional<SequenceStart> from) {
    // The upstream takes the parameters in this order: tag, type, [seq], limit, [direction].
    QueryPairs query{{"tag", std::string(tag)}, {"type", std::string(wire_name(type))}};
    if (from) query.emplace_back("seq", decimal(from->seq));
    query.emplace_back("limit", decimal(limit));
    if (from) query.emplace_back("direction", std::string(from->direction));
    return query;
}

Result<MorvClient, MorvError> MorvClient::create(const AppConfig& config, boost::asio::any_io_executor executor) {
    auto pool = CurlPool::create(executor, CurlPool::DEFAULT_BODY_BUDGET_BYTES, &set_shared_options);
    if (!pool) return Err{MorvError::request(pool.error())};
    MorvClient client;
    client.pool_ = std::move(pool).value();
    client.base_url_ = config.morvantile_url;
    client.authorization_ = authorization_value(config);
    if (config.auth && config.auth->brenvik_secret) client.secrets_ = SecretRedactor(*config.auth->brenvik_secret);
    client.connect_timeout_ms_ = to_millis(config.morv_connect_timeout_secs);
    client.request_timeout_ms_ = to_millis(config.morv_request_timeout_secs);
    if (config.upstream_coalesce_ms > 0) {
        client.sharing_ = std::make_shared<CallSharing>(client.pool_, std::move(executor),
                                                        std::chrono::milliseconds(config.upstream_coalesce_ms));
    }
    return client;
}

boost::asio::awaitable<Result<std::string, MorvError>> MorvClient::send(const std::string& path, QueryPairs query,
                                                                        std::optional<std::string> post_body) const {
    if (const std::string& error = pool_->ensure_started(); !error.empty()) co_return Err{MorvError::request(error)};
    auto transfer = std::make_unique<Transfer>(MAX_UPSTREAM_BODY_BYTES, MAX_ERROR_BODY_BYTES, lane_of(path));
    std::string url = request_url(base_url_, path, query);
    std::string key = sharing_ ? call_key(url, post_body) : std::string();
    transfer->set_url(std::move(url));
    transfer->set_timeouts(connect_timeout_ms_, request_timeout_ms_);
    transfer->add_header("Accept: */*");
    if (authorization_) transfer->add_header("Authorization: " + *authorization_);
    if (post_body) {
        transfer->add_header("Content-Type: application/json");
        // Large bodies would otherwise wait for a 100 Continue first.
        transfer->add_header("Expect:");
        transfer->set_post_body(std::move(*post_body));
    }

    // Throws operation_aborted only when the request's client went away and its handler
    // is being cancelled; nobody is left to answer then.
    TransferOutcome out;
    if (sharing_) {
        out = co_await sharing_->async_run(std::move(key), std::move(transfer), boost::asio::use_awaitable);
    } else {
        out = co_await pool_->async_run(std::move(transfer), boost::asio::use_awaitable);
    }

    const bool success_status = out.status >= 200 && out.status <= 299;
    if (out.code != CURLE_OK) {
        // Failing after a 2xx status line means the body could not be read.
        if (success_status && out.code != CURLE_TOO_MANY_REDIRECTS) co_return Err{MorvError::parse(out.error)};
        co_return Err{MorvError::request(out.error)};
    }
    if (!success_status) {
        co_return Err{MorvError::status(static_cast<std::uint16_t>(out.status),
                                        status_text(std::move(out.body), out.body_dropped, secrets_))};
    }
    co_return std::move(out.body);
}

void MorvClient::log_failure(std::string_view path, const MorvError& error) {
    // The logger escapes the upstream's text; it is passed as received.
    const std::string shown = error.display();
    if (error.kind() == MorvError::Kind::Status && error.status_code() == 401) {
        BRENVIK_WARN(LOG_TARGET,
                     "morvantile request failed \u2014 verify brenvik_secret matches morvantile auth.brenvik_secret",
                     {log::display("endpoint", path), log::display("error", shown),
                      log::flag("auth_hint", true)});
        return;
    }
    BRENVIK_WARN(LOG_TARGET, "morvantile request failed",
                 {log::display("endpoint", path), log::display("error", shown)});
}

boost::asio::awaitable<Result<std::vector<std::string>, MorvError>> MorvClient::fetch_tags(StatType type) const {
    QueryPairs query{{"type", std::string(wire_name(type))}};
    auto r = co_await get_json<TagsResponse>("tags", std::move(query));
    if (!r) co_return Err{std::move(r.error())};
    co_return std::move(r.value().tags);
}

}  // namespace brenvik
