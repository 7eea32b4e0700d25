// The brenvik executable: command line, logging, self-check, configuration, serving.

#include "cli.hpp"
#include "config.hpp"
#include "identity.hpp"
#include "log.hpp"
#include "platform.hpp"
#include "serve.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

namespace {

void write_stream(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

bool color_enabled() {
    const char* v = std::getenv("NO_COLOR");
    return v == nullptr || *v == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    using namespace brenvik;

    platform::ignore_broken_pipe();
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::unique_ptr<Runtime> runtime;
    try {
        runtime = std::make_unique<Runtime>(threads);
    } catch (const std::exception& e) {
        write_stream(stderr, std::string("Failed building the Runtime: ") + e.what() + "\n");
        return 1;
    }

    std::vector<std::string_view> args(argv + 1, argv + argc);
    auto parsed = cli::parse(args);
    if (auto* exit = std::get_if<cli::Exit>(&parsed)) {
        write_stream(stdout, exit->out);
        write_stream(stderr, exit->err);
        return exit->status;
    }
    const cli::Cli& cli = std::get<cli::Cli>(parsed);

    log::install(log::filter_from_env(), cli.log_format, color_enabled());

    if (!identity::self_check()) {
        log::error("brenvik", "build integrity check failed: identity records do not match the build");
        return 1;
    }
    log::info("brenvik", "brenvik starting",
              {log::text("version", identity::version()), log::text("git_sha", identity::git_sha())});

    auto path = handle_config(cli.config);
    if (!path) {
        log::error("brenvik", "--config is required");
        write_stream(stderr,
                     "Usage: brenvik --config <path>\n"
                     "       brenvik --config          (prints template)\n");
        return 1;
    }

    auto loaded = load_config(*path);
    if (!loaded) {
        log::error("brenvik", "failed to load configuration", {log::display("error", loaded.error())});
        return 1;
    }
    AppConfig config = std::move(loaded).value();

    if (auto hint = morv_url_hint(config.morvantile_url)) {
        log::warn("brenvik", *hint, {log::display("morvantile_url", redact_url_userinfo(config.morvantile_url))});
    }
    if (log::enabled(log::Level::Debug, "brenvik")) {
        log::debug("brenvik", "configuration loaded", {log::diagnostic("app_config", debug_render(config))});
    }
    log::info("brenvik", "brenvik configured",
              {log::display("addr", config.listen_addr), log::number("port", std::uint64_t{config.listen_port}),
               log::display("morvantile", redact_url_userinfo(config.morvantile_url)),
               log::number("tag_health_refresh_secs", config.tag_health_refresh_secs)});

    return serve(std::move(config), *runtime);
}
