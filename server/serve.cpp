#include "serve.hpp"

#include "create_app.hpp"
#include "log.hpp"
#include "server/http/listener.hpp"
#include "server/http/socket_address.hpp"

#include <boost/asio/co_spawn.hpp>

#include <cstdio>

namespace brenvik {

namespace asio = boost::asio;

namespace {
void error_line(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}
}  // namespace

int serve(AppConfig config, Runtime& runtime) {
    auto client = MorvClient::create(config);
    if (!client) {
        log::error("brenvik", "failed to build morvantile HTTP client", {log::display("error", client.error().display())});
        return 1;
    }
    AppState state;
    state.client = std::make_shared<const MorvClient>(std::move(client).value());
    if (config.api_max_limit != -1) state.api_max_limit = static_cast<std::uint64_t>(config.api_max_limit);
    state.tag_health_refresh_secs = config.tag_health_refresh_secs;
    auto app = std::make_shared<const http::App>(create_app(std::move(state)));

    auto endpoint = http::parse_socket_address(config.listen_addr + ":" + std::to_string(config.listen_port));
    if (!endpoint) {
        error_line("Error: invalid listen address '" + config.listen_addr + "': invalid socket address syntax");
        return 1;
    }
    std::string shown = http::format_socket_address(*endpoint);
    log::info("brenvik", "listening", {log::display("addr", shown)});

    asio::ip::tcp::acceptor acceptor(runtime.main());
    boost::system::error_code ec;
    acceptor.open(endpoint->protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(*endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error_line("Error: failed to bind to " + shown + ": " + ec.message());
        return 1;
    }

    int status = 0;
    auto pick = [&runtime]() -> asio::io_context& { return runtime.next(); };
    asio::co_spawn(runtime.main(), http::accept_loop(std::move(acceptor), app, pick), [&](std::exception_ptr e) {
        status = 1;
        std::string what = "unknown error";
        try {
            if (e) std::rethrow_exception(e);
            what = "accept loop ended";
        } catch (const std::exception& ex) {
            what = ex.what();
        }
        error_line("Error: server exited with error: " + what);
        runtime.stop();
    });

    runtime.run();
    return status;
}

}  // namespace brenvik
