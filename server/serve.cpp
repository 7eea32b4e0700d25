/*
 * Starts the server in a fixed sequence: upstream client, shared state, application, listen
 * address, listener, then the serving loop. A client, address or bind failure is reported and
 * returns 1 before serving starts. A background coroutine on the main context gives free memory
 * back to the system while the server runs.
 */
#include "server/serve.hpp"

#include "server/create_app.hpp"
#include "shell/log.hpp"
#include "shell/http/listener.hpp"
#include "shell/http/socket_address.hpp"

#include "server/platform.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdio>

namespace brenvik {

namespace asio = boost::asio;

namespace {
void error_line(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}
// Memory a burst of requests left behind goes back to the system within this period.
// A trim of an idle heap costs microseconds and one of a few hundred MiB a few
// milliseconds, so doing it unconditionally is cheaper than deciding when to.
constexpr std::chrono::seconds MEMORY_RELEASE_PERIOD{10};

asio::awaitable<void> release_memory_periodically() {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        timer.expires_after(MEMORY_RELEASE_PERIOD);
        // as_tuple delivers a wait error as a returned value instead of an exception, so an error
        // cannot end the loop by throwing.
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        platform::release_free_memory();
    }
}
}  // namespace

int serve(AppConfig config, Runtime& runtime) {
    auto client = MorvClient::create(config, runtime.main().get_executor());
    if (!client) {
        BRENVIK_ERROR("brenvik", "failed to build morvantile HTTP client", {log::display("error", client.error().display())});
        return 1;
    }
    AppState state;
    state.client = std::make_shared<const MorvClient>(std::move(client).value());
    // -1 leaves AppState's own default in place; cast to an unsigned 64-bit number it would become
    // the largest one.
    if (config.api_max_limit != -1) state.api_max_limit = static_cast<std::uint64_t>(config.api_max_limit);
    state.tag_health_refresh_secs = config.tag_health_refresh_secs;
    auto app = std::make_shared<const http::App>(create_app(std::move(state)));

    auto endpoint = http::parse_socket_address(config.listen_addr + ":" + std::to_string(config.listen_port));
    if (!endpoint) {
        error_line("Error: invalid listen address '" + config.listen_addr + "': invalid socket address syntax");
        return 1;
    }
    std::string shown = http::format_socket_address(*endpoint);
    BRENVIK_INFO("brenvik", "listening", {log::display("addr", shown)});

    auto acceptor = http::bind_listener(runtime.main(), *endpoint);
    if (!acceptor) {
        error_line("Error: failed to bind to " + shown + ": " + acceptor.error());
        return 1;
    }
    // Spawned after the last early return, so a failed start leaves no coroutine queued on the
    // main context.
    asio::co_spawn(runtime.main(), release_memory_periodically(), asio::detached);
    return http::serve_forever(runtime, std::move(acceptor).value(), std::move(app));
}

}  // namespace brenvik
