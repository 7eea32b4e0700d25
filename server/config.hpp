#pragma once
// The JSON configuration file: its records, loading and validation, the printed
// template, the upstream-URL hint and the redacted diagnostic rendering.

#include "server/cli.hpp"
#include "common/json_schema.hpp"
#include "common/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace brenvik {

struct AuthConfig {
    std::optional<std::string> brenvik_secret;
};

// The pause between the browser's tag-health sweeps when the configuration names none.
inline constexpr std::uint64_t DEFAULT_TAG_HEALTH_REFRESH_SECS = 60;

struct AppConfig {
    std::string listen_addr;
    std::uint16_t listen_port = 0;
    std::string morvantile_url;
    std::uint64_t morv_connect_timeout_secs = 5;
    std::uint64_t morv_request_timeout_secs = 30;
    std::optional<AuthConfig> auth;
    std::int64_t api_max_limit = -1;
    std::uint64_t tag_health_refresh_secs = DEFAULT_TAG_HEALTH_REFRESH_SECS;
    // Identical upstream calls within this many milliseconds share one transfer; 0: never.
    std::uint64_t upstream_coalesce_ms = 0;
};

// The longest sharing window accepted: past a minute a shared answer is older than the
// slowest live poll's pace.
inline constexpr std::uint64_t MAX_UPSTREAM_COALESCE_MS = 60'000;

const json::RecordDesc& json_record(const AuthConfig*);
const json::RecordDesc& json_record(const AppConfig*);

// The template printed by `--config` without a value (284 bytes, no final newline).
extern const std::string_view CONFIG_TEMPLATE;

// The value of --config: nullopt when absent, otherwise the path unchanged; the empty
// value asks for the template instead, which ends the process (on stdout, status 0).
std::variant<std::optional<std::string>, cli::Exit> handle_config(const std::optional<std::string>& arg);

// Reads, parses and validates the file; the error is one line naming the first failure.
Result<AppConfig, std::string> load_config(const std::string& path);

// Parses and validates configuration text (everything of load_config after the read).
Result<AppConfig, std::string> parse_config(std::string_view text, const std::string& path);

// The warning for an upstream URL that does not end in /api/v1, or nullopt.
std::optional<std::string> morv_url_hint(std::string_view url);

// The URL with any user information ("user:pass@") shown as "<redacted>@", for logs.
std::string redact_url_userinfo(std::string_view url);

// "AppConfig { listen_addr: \"...\", ... }" with the secret shown only as present
// and user information in the URL redacted.
std::string debug_render(const AppConfig& config);

}  // namespace brenvik
