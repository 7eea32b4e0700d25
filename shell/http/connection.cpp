#include "shell/http/connection.hpp"

#include "shell/http/connection_loop.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace brenvik::http {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

class TcpIo {
public:
    explicit TcpIo(asio::ip::tcp::socket socket) : stream_(std::move(socket)) {
        beast::error_code ignored;
        stream_.socket().non_blocking(true, ignored);  // for the direct write attempt
    }

    void expires_after(std::chrono::seconds deadline) { stream_.expires_after(deadline); }

    asio::awaitable<std::pair<beast::error_code, std::size_t>> read_some(asio::mutable_buffer into) {
        auto [ec, n] = co_await stream_.async_read_some(into, use_tuple);
        co_return std::pair{ec, n};
    }

    // Small answers usually fit the socket buffer, so one non-blocking attempt comes
    // first; only what remains is written asynchronously, under the write deadline.
    asio::awaitable<beast::error_code> write(const std::array<asio::const_buffer, 2>& buffers,
                                             std::chrono::seconds deadline) {
        const std::size_t total = asio::buffer_size(buffers);
        beast::error_code ec;
        const std::size_t written = stream_.socket().write_some(buffers, ec);
        if (ec && ec != asio::error::would_block && ec != asio::error::try_again) co_return ec;
        if (written == total) co_return beast::error_code{};
        beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest(buffers);
        rest.consume(written);
        stream_.expires_after(deadline);
        auto [wec, n] = co_await asio::async_write(stream_, rest, use_tuple);
        co_return wec;
    }

    // Completes when the client closes or resets its connection while its request is
    // being answered, so that the answer (and its upstream call) can be abandoned. Bytes
    // of a pipelined next request end the watch: they hide a later close, and the answer
    // is then written as usual. Cancelled once the answer is ready.
    asio::awaitable<bool> client_gone() {
        auto& socket = stream_.socket();
        for (;;) {
            auto [ec] = co_await socket.async_wait(asio::socket_base::wait_read, use_tuple);
            if (ec == asio::error::operation_aborted) co_return false;
            if (ec) co_return true;
            char byte;
            socket.receive(asio::buffer(&byte, 1), asio::socket_base::message_peek, ec);
            if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
            if (ec) co_return true;  // end of stream or reset
            asio::steady_timer never(stream_.get_executor(), asio::steady_timer::time_point::max());
            co_await never.async_wait(use_tuple);
            co_return false;
        }
    }

    void close() {
        beast::error_code ignored;
        stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
        stream_.socket().close(ignored);
    }

private:
    beast::tcp_stream stream_;
};

}  // namespace

asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, std::shared_ptr<const Service> service,
                                       ConnectionLimits limits) {
    TcpIo io(std::move(socket));
    co_await run_connection(io, *service, limits);
}

}  // namespace brenvik::http
