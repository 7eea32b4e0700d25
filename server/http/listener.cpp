/*
 * Accepts connections in an endless loop and starts a separate coroutine for each, so a slow
 * connection does not hold up the next accept. The socket is bound to the loop that pick_loop
 * chooses, and its connection runs there. Accept errors arrive as values, not exceptions, which
 * lets the loop carry on after them.
 */
#include "listener.hpp"

#include "connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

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
        auto [ec, socket] =
            co_await acceptor.async_accept(pick_loop(), asio::as_tuple(asio::use_awaitable));
        if (ec) {
            if (connection_only(ec)) continue;
            // Out of descriptors and the like: pause so the loop does not spin.
            log::error("brenvik", "accept error: " + ec.message());
            asio::steady_timer pause(executor, std::chrono::seconds(1));
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        // Passing `ec` keeps a failure here, such as a peer already gone, from throwing and ending
        // the accept loop.
        socket.set_option(asio::ip::tcp::no_delay(true), ec);
        // Taken before the call below, whose arguments may be evaluated in either order and which
        // moves the socket away.
        auto conn_executor = socket.get_executor();
        asio::co_spawn(conn_executor, serve_connection(std::move(socket), service), [](std::exception_ptr e) {
            if (!e) return;
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                log::error("brenvik", "connection failed", {log::display("error", ex.what())});
            }
        });
    }
}

}  // namespace brenvik::http
