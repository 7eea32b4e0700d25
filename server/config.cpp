#include "server/config.hpp"

#include "common/json_reader.hpp"
#include "common/text.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace brenvik {

namespace {
using json::field;
using json::Need;
using json::Secrecy;

constexpr std::array AUTH_FIELDS{
    field<&AuthConfig::brenvik_secret>("brenvik_secret", Need::Defaulted),
};
constexpr auto AUTH_SORTED = json::sorted_order(AUTH_FIELDS);
constexpr json::RecordDesc AUTH_RECORD{
    .expecting = "struct AuthConfig", .fields = AUTH_FIELDS, .unknown = json::Unknown::Reject, .sorted = AUTH_SORTED};

constexpr std::array APP_FIELDS{
    field<&AppConfig::listen_addr>("listen_addr"),
    field<&AppConfig::listen_port>("listen_port"),
    field<&AppConfig::morvantile_url>("morvantile_url"),
    field<&AppConfig::morv_connect_timeout_secs>("morv_connect_timeout_secs", Need::Defaulted),
    field<&AppConfig::morv_request_timeout_secs>("morv_request_timeout_secs", Need::Defaulted),
    // A mistyped secret is still a secret: errors inside `auth` name the value's kind only.
    field<&AppConfig::auth>("auth", Need::Defaulted, Secrecy::Secret),
    field<&AppConfig::api_max_limit>("api_max_limit", Need::Defaulted),
    field<&AppConfig::tag_health_refresh_secs>("tag_health_refresh_secs", Need::Defaulted),
    field<&AppConfig::upstream_coalesce_ms>("upstream_coalesce_ms", Need::Defaulted),
};
constexpr auto APP_SORTED = json::sorted_order(APP_FIELDS);
constexpr json::RecordDesc APP_RECORD{.expecting = "struct AppConfig", .fields = APP_FIELDS, .sorted = APP_SORTED};

// Larger files are refused rather than read into memory whole.
constexpr off_t MAX_CONFIG_BYTES = 1 << 20;

std::optional<std::string> read_file(const std::string& path, std::string& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return std::strerror(e);
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::strerror(EISDIR);
    }
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return std::strerror(e);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        if (static_cast<off_t>(out.size()) > MAX_CONFIG_BYTES) {
            ::close(fd);
            return "file is larger than 1 MiB";
        }
    }
    ::close(fd);
    if (!is_valid_utf8(out)) return "stream did not contain valid UTF-8";
    return std::nullopt;
}

// Why the HTTP client could never use `url`, or nullopt. The client reads the URL only when
// a request is sent, so without this check such a URL fails every request of a server that
// looks healthy. The URL is read as libcurl's transfers read it (same parser, same flags, a
// scheme guessed for a URL without one), then held to the schemes the client allows.
std::optional<std::string> unusable_url_reason(const std::string& url) {
    // libcurl takes a C string: what follows a NUL would silently go missing, the path of
    // every request with it.
    if (url.find('\0') != std::string::npos) return "contains a NUL character";
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (!parsed) return curl_url_strerror(CURLUE_OUT_OF_MEMORY);
    const CURLUcode rc =
        curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return curl_url_strerror(rc);
    auto part = [&](CURLUPart which) {
        char* text = nullptr;
        std::string out;
        if (curl_url_get(parsed.get(), which, &text, 0) == CURLUE_OK && text != nullptr) out = text;
        curl_free(text);
        return out;
    };
    const std::string scheme = part(CURLUPART_SCHEME);
    if (!curl_strequal(scheme.c_str(), "http") && !curl_strequal(scheme.c_str(), "https")) {
        return "scheme " + scheme + " is not http or https";
    }
    if (part(CURLUPART_HOST).empty()) return curl_url_strerror(CURLUE_NO_HOST);
    return std::nullopt;
}
}  // namespace

const json::RecordDesc& json_record(const AuthConfig*) { return AUTH_RECORD; }
const json::RecordDesc& json_record(const AppConfig*) { return APP_RECORD; }

namespace {
// The tag-health pause is shown at its default, which has one home.
const std::string CONFIG_TEMPLATE_TEXT =
    "{\n"
    "  \"listen_addr\": \"127.0.0.1\",\n"
    "  \"listen_port\": 8080,\n"
    "  \"morvantile_url\": \"http://127.0.0.1:3000/api/v1\",\n"
    "  \"morv_connect_timeout_secs\": 5,\n"
    "  \"morv_request_timeout_secs\": 30,\n"
    "  \"api_max_limit\": -1,\n"
    "  \"tag_health_refresh_secs\": " +
    std::to_string(DEFAULT_TAG_HEALTH_REFRESH_SECS) +
    ",\n"
    "  \"auth\": {\n"
    "    \"brenvik_secret\": \"quorbanzel\"\n"
    "  }\n"
    "}";
}  // namespace

const std::string_view CONFIG_TEMPLATE = CONFIG_TEMPLATE_TEXT;

std::variant<std::optional<std::string>, cli::Exit> handle_config(const std::optional<std::string>& arg) {
    if (arg && arg->empty()) return cli::Exit{.status = 0, .out = std::string(CONFIG_TEMPLATE) + '\n', .err = {}};
    return arg;
}

Result<AppConfig, std::string> parse_config(std::string_view text, const std::string& path) {
    auto parsed = json::read<AppConfig>(text);
    if (!parsed) return Err{"failed to parse config file '" + path + "': " + parsed.error()};
    AppConfig& c = parsed.value();
    if (c.listen_port == 0) return Err{std::string("listen_port must be non-zero (port 0 is not allowed)")};
    if (c.api_max_limit != -1 && c.api_max_limit < 1) {
        return Err{std::string("api_max_limit must be -1 (unlimited) or a positive integer")};
    }
    if (c.tag_health_refresh_secs == 0) return Err{std::string("tag_health_refresh_secs must be a positive integer")};
    if (c.upstream_coalesce_ms > MAX_UPSTREAM_COALESCE_MS) {
        return Err{"upstream_coalesce_ms must be between 0 (off) and " + std::to_string(MAX_UPSTREAM_COALESCE_MS) +
                   ", got " + std::to_string(c.upstream_coalesce_ms)};
    }
    if (auto reason = unusable_url_reason(c.morvantile_url)) {
        return Err{"invalid morvantile_url '" + redact_url_userinfo(c.morvantile_url) + "': " + *reason};
    }
    return std::move(parsed).value();
}

Result<AppConfig, std::string> load_config(const std::string& path) {
    std::string text;
    if (auto err = read_file(path, text)) return Err{"failed to read config file '" + path + "': " + *err};
    return parse_config(text, path);
}

std::optional<std::string> morv_url_hint(std::string_view url) {
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    if (url.ends_with("/api/v1")) return std::nullopt;
    return "morvantile_url should end with /api/v1 \u2014 requests will fail with 404 unless the upstream proxies it";
}

std::string redact_url_userinfo(std::string_view url) {
    // Without a scheme the HTTP client still reads "user:pass@host", so the authority
    // then starts at the beginning.
    std::size_t scheme_end = url.find("://");
    std::size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    std::size_t authority_end = url.find_first_of("/?#", authority);
    if (authority_end == std::string_view::npos) authority_end = url.size();
    // The last "@" ends the user information: a password may itself hold an "@".
    std::size_t at = url.substr(authority, authority_end - authority).rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    std::string out(url.substr(0, authority));
    out += "<redacted>";
    out += url.substr(authority + at);
    return out;
}

std::string debug_render(const AppConfig& c) {
    std::string s = "AppConfig { listen_addr: " + quote_debug(c.listen_addr);
    s += ", listen_port: " + std::to_string(c.listen_port);
    s += ", morvantile_url: " + quote_debug(redact_url_userinfo(c.morvantile_url));
    s += ", morv_connect_timeout_secs: " + std::to_string(c.morv_connect_timeout_secs);
    s += ", morv_request_timeout_secs: " + std::to_string(c.morv_request_timeout_secs);
    s += ", auth: ";
    if (!c.auth) {
        s += "None";
    } else {
        s += "Some(AuthConfig { brenvik_secret: ";
        s += c.auth->brenvik_secret ? "Some(\"<redacted>\")" : "None";
        s += " })";
    }
    s += ", api_max_limit: " + std::to_string(c.api_max_limit);
    s += ", tag_health_refresh_secs: " + std::to_string(c.tag_health_refresh_secs);
    // Shown only when set, so a configuration without it renders as it always did.
    if (c.upstream_coalesce_ms != 0) s += ", upstream_coalesce_ms: " + std::to_string(c.upstream_coalesce_ms);
    s += " }";
    return s;
}

}  // namespace brenvik
