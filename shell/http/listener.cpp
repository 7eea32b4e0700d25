/*
 * Opens the listening socket, accepts connections and runs the server until its runtime stops. The
 * caller binds first and hands the acceptor to the blocking serve call, which spawns the accept
 * loop on the main event loop. Each accepted socket then gets its own coroutine, which holds a
 * share of the one service. An exception in a connection ends that connection alone, while the end
 * of the accept loop stops the runtime.
 */
#include "shell/http/listener.hpp"

#include "shell/http/connection.hpp"
#include "shell/log.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdio>
#include <optional>
#include <string>

namespace brenvik::http {

namespace asio = boost::asio;

namespace {
// Errors that concern only the one connection being accepted.
bool connection_only(const boost::system::error_code& ec) {
    return ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
           ec == asio::error::connection_refused;
}
}  // namespace

asio::awaitable<void> accept_loop(asio::ip::tcp::acceptor acceptor, std::shared_ptr<const Service> service,
                                  LoopPicker pick_loop) {
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
        // The socket is created on the picked loop, so its connection runs there and not on the
        // acceptor's loop. Errors come back as values; a thrown one would end the whole accept
        // loop.
        auto [ec, socket] =
            co_await acceptor.async_accept(pick_loop(), asio::as_tuple(asio::use_awaitable));
        if (ec) {
            if (connection_only(ec)) continue;
            // Out of descriptors and the like: pause so the loop does not spin.
            BRENVIK_ERROR("brenvik", "accept error: " + ec.message());
            asio::steady_timer pause(executor, std::chrono::seconds(1));
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        socket.set_option(asio::ip::tcp::no_delay(true), ec);
        // Read before the socket is moved from: within the call below, the order in which
        // arguments are evaluated is not fixed.
        auto conn_executor = socket.get_executor();
        asio::co_spawn(conn_executor, serve_connection(std::move(socket), service), [](std::exception_ptr e) {
            if (!e) return;
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                BRENVIK_ERROR("brenvik", "connection failed", {log::display("error", ex.what())});
            }
        });
    }
}

Result<asio::ip::tcp::acceptor, std::string> bind_listener(asio::io_context& loop,
                                                           const asio::ip::tcp::endpoint& endpoint) {
    asio::ip::tcp::acceptor acceptor(loop);
    boost::system::error_code ec;
    // Each step runs only if those before it succeeded, so `ec` keeps the first error. Address
    // reuse has to be set before the bind to affect it.
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Err{ec.message()};
    return acceptor;
}

int serve_forever(Runtime& runtime, asio::ip::tcp::acceptor acceptor, std::shared_ptr<const Service> service) {
    // Start-up lines are written already; from here on a slow log reader holds up no request.
    log::start_writer();
    std::optional<std::string> failure;
    auto pick = [&runtime]() -> asio::io_context& { return runtime.next(); };
    // The completion handler refers to locals of this function, which stay alive because run()
    // blocks below.
    asio::co_spawn(runtime.main(), accept_loop(std::move(acceptor), std::move(service), pick),
                   [&](std::exception_ptr e) {
                       // Set before the rethrow, so a loop that ends without an exception still
                       // counts as a failure and gives exit status 1.
                       failure = "accept loop ended";
                       try {
                           if (e) std::rethrow_exception(e);
                       } catch (const std::exception& ex) {
                           failure = ex.what();
                       }
                       runtime.stop();
                   });
    runtime.run();
    // The log lines logged before the failure come first, as they would have unqueued.
    log::flush();
    if (!failure) return 0;
    std::fprintf(stderr, "Error: server exited with error: %s\n", failure->c_str());
    std::fflush(stderr);
    return 1;
}

}  // namespace brenvik::http
