// The brenvik executable: command line, logging, self-check, configuration, serving.

#include "server/cli.hpp"
#include "server/config.hpp"
#include "server/identity.hpp"
#include "shell/log.hpp"
#include "server/platform.hpp"
#include "server/serve.hpp"
#include "server/upstream/proxy_environment.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// Writes by size rather than up to a terminator, and flushes so that the text is out before the
// process goes on or ends.
void write_stream(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// Help, version, errors and the template end the process before it serves.
int finish(const brenvik::cli::Exit& exit) {
    write_stream(stdout, exit.out);
    write_stream(stderr, exit.err);
    return exit.status;
}

// Unset and empty both leave colour on; one character of whatever kind turns it off, so NO_COLOR=0
// has the same effect as NO_COLOR=1.
bool color_enabled() {
    const char* v = std::getenv("NO_COLOR");
    return v == nullptr || *v == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    using namespace brenvik;

    platform::ignore_broken_pipe();
    platform::hold_freed_memory();
    adopt_upper_case_http_proxy();  // sets a variable: before the runtime's threads start
    const unsigned threads = platform::usable_processors();
    // Declared outside the try block so that it is still there for serve() at the end; the pointer
    // lets construction itself happen inside the block.
    std::unique_ptr<Runtime> runtime;
    try {
        runtime = std::make_unique<Runtime>(threads);
    } catch (const std::exception& e) {
        // Logging is not installed yet, so the reason goes straight to stderr.
        write_stream(stderr, std::string("Failed building the Runtime: ") + e.what() + "\n");
        return 1;
    }

    // Drops the program name. The views point into argv, which lasts as long as main.
    std::vector<std::string_view> args(argv + 1, argv + argc);
    auto parsed = cli::parse(args);
    if (auto* exit = std::get_if<cli::Exit>(&parsed)) return finish(*exit);
    // A reference into `parsed`, which therefore must not be moved from or go away while `cli` is
    // in use.
    const cli::Cli& cli = std::get<cli::Cli>(parsed);

    // The format comes from the command line, so this has to follow parsing and precede the first
    // log line.
    log::install(log::filter_from_env(), cli.log_format, color_enabled());

    // Runs before the configuration is handled, so a mismatch stops both the template and the
    // serving; an Exit from parsing has already returned by now.
    if (!identity::self_check()) {
        BRENVIK_ERROR("brenvik", "build integrity check failed: identity records do not match the build");
        return 1;
    }
    BRENVIK_INFO("brenvik", "brenvik starting",
                 {log::text("version", identity::version()), log::text("git_sha", identity::git_sha())});

    // Three outcomes: an Exit to finish with, a path to load, or an empty optional, which is
    // reported as a missing --config.
    auto resolved = handle_config(cli.config);
    if (auto* exit = std::get_if<cli::Exit>(&resolved)) return finish(*exit);
    const auto& path = std::get<std::optional<std::string>>(resolved);
    if (!path) {
        BRENVIK_ERROR("brenvik", "--config is required");
        write_stream(stderr,
                     "Usage: brenvik --config <path>\n"
                     "       brenvik --config          (prints template)\n");
        return 1;
    }

    auto loaded = load_config(*path);
    if (!loaded) {
        BRENVIK_ERROR("brenvik", "failed to load configuration", {log::display("error", loaded.error())});
        return 1;
    }
    AppConfig config = std::move(loaded).value();

    // A hint is only a warning and startup goes on. The URL is logged through the redaction, here
    // and below, to keep its user info out of the log.
    if (auto hint = morv_url_hint(config.morvantile_url)) {
        BRENVIK_WARN("brenvik", *hint, {log::display("morvantile_url", redact_url_userinfo(config.morvantile_url))});
    }
    BRENVIK_DEBUG("brenvik", "configuration loaded", {log::diagnostic("app_config", debug_render(config))});
    BRENVIK_INFO("brenvik", "brenvik configured",
                 {log::display("addr", config.listen_addr), log::number("port", std::uint64_t{config.listen_port}),
                  log::display("morvantile", redact_url_userinfo(config.morvantile_url)),
                  log::number("tag_health_refresh_secs", config.tag_health_refresh_secs)});

    // Gives the configuration away, so the log lines that read it must stay above.
    return serve(std::move(config), *runtime);
}
