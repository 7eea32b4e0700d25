// morvantile-sim: serves simulated Morvantile data over HTTP until killed.

#include "sim/generator.hpp"
#include "sim/options.hpp"
#include "sim/service.hpp"

#include "shell/http/listener.hpp"
#include "shell/http/socket_address.hpp"
#include "shell/log.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr std::string_view TARGET = "morvantile_sim";

// Written by length and not as a format string, so a '%' or a NUL in the text comes out as it
// stands.
void write_stream(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

// Exit status: the parser's own for help and usage errors, 2 for a bad listen address or an
// incident that cannot be staged, 1 when binding fails, otherwise whatever serve_forever returns.
int main(int argc, char** argv) {
    using namespace brenvik;

    std::vector<std::string_view> args(argv + 1, argv + argc);
    auto parsed = sim::parse_options(args);
    if (auto* exit = std::get_if<sim::OptionsExit>(&parsed)) {
        write_stream(stdout, exit->out);
        write_stream(stderr, exit->err);
        return exit->status;
    }
    sim::SimOptions options = std::get<sim::SimOptions>(std::move(parsed));

    // An empty NO_COLOR counts as unset: the last argument is false only when the variable holds
    // at least one character.
    const char* no_color = std::getenv("NO_COLOR");
    log::install(log::filter_from_env(), log::Format::Pretty, no_color == nullptr || *no_color == '\0');

    auto endpoint = http::parse_socket_address(options.listen);
    if (!endpoint) {
        write_stream(stderr, "error: invalid listen address '" + options.listen + "'\n");
        return 2;
    }

    // Read once, before the generator is built, because the back-filled history ends at this
    // moment.
    const std::int64_t start_ms = sim::now_unix_ms();
    auto generator = std::make_shared<const sim::Generator>(sim::GeneratorParams{
        .seed = options.seed,
        .servers = options.servers,
        .clients = options.clients,
        .interval_ms = options.interval_ms,
        .history = options.history,
        .backfill = options.backfill,
        .start_ms = start_ms,
        .restart_every = options.restart_every,
        .incidents = options.incidents,
    });
    // The parser checks only the form of --stop and --burst; whether a tag exists and has the
    // counter is known once the generator has built its tags. Checking here ends the process
    // before a port is opened. Only the first error is shown.
    if (!generator->incident_errors().empty()) {
        write_stream(stderr, "error: " + generator->incident_errors().front() + "\n\nFor more information, try '--help'.\n");
        return 2;
    }
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of one thread.
    const unsigned threads = options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    auto service = std::make_shared<const sim::SimService>(options, generator);

    Runtime runtime(threads);
    const std::string shown = http::format_socket_address(*endpoint);
    auto acceptor = http::bind_listener(runtime.main(), *endpoint);
    if (!acceptor) {
        write_stream(stderr, "Error: failed to bind to " + shown + ": " + acceptor.error() + "\n");
        return 1;
    }
    // Logs whether a secret is set, not the secret itself.
    BRENVIK_INFO(TARGET, "listening",
                 {log::display("addr", shown), log::number("servers", options.servers),
                  log::number("clients", options.clients), log::number("seed", options.seed),
                  log::number("interval_ms", options.interval_ms), log::number("history", options.history),
                  log::flag("auth", options.secret.has_value())});
    return http::serve_forever(runtime, std::move(acceptor).value(), service);
}
