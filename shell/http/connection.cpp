#include "connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>

#include <array>

namespace brenvik::http {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// The status line and headers as one block, so an answer leaves in one gathered write
// (header block plus the body, which is never copied).
std::string header_block(const Response& response, unsigned version, bool keep_alive, std::size_t body_size) {
    std::string out;
    out.reserve(512);
    out += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    out += std::to_string(static_cast<unsigned>(response.status));
    out += ' ';
    out += bhttp::obsolete_reason(response.status);
    out += "\r\n";
    for (const auto& f : response.headers) {
        out += f.name_string();
        out += ": ";
        out += f.value();
        out += "\r\n";
    }
    out += "Content-Length: ";
    out += std::to_string(body_size);
    out += "\r\n";
    if (!keep_alive && version != 10) out += "Connection: close\r\n";
    if (keep_alive && version == 10) out += "Connection: keep-alive\r\n";
    out += "\r\n";
    return out;
}

// Small answers usually fit the socket buffer, so one non-blocking attempt comes first;
// only what remains is written asynchronously, under the write deadline.
asio::awaitable<beast::error_code> write_response(beast::tcp_stream& stream, const Response& response, unsigned version,
                                                  bool keep_alive, bool head_only, std::chrono::seconds timeout) {
    std::string_view body = response.body();
    std::string head = header_block(response, version, keep_alive, body.size());
    std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(body.data(), head_only ? 0 : body.size())};
    const std::size_t total = asio::buffer_size(buffers);
    beast::error_code ec;
    std::size_t written = stream.socket().write_some(buffers, ec);
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) co_return ec;
    if (written == total) co_return beast::error_code{};
    beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest(buffers);
    rest.consume(written);
    stream.expires_after(timeout);
    auto [wec, n] = co_await asio::async_write(stream, rest, use_tuple);
    co_return wec;
}

// Parses what the buffer already holds. Returns true when the request is complete; a
// parse error other than "need more" is left in `ec`.
bool parse_buffered(bhttp::request_parser<bhttp::string_body>& parser, beast::flat_buffer& buffer,
                    beast::error_code& ec) {
    while (!parser.is_done() && buffer.size() > 0) {
        std::size_t used = parser.put(buffer.data(), ec);
        buffer.consume(used);
        if (ec == bhttp::error::need_more) {
            ec = {};
            return false;
        }
        if (ec || used == 0) return false;
    }
    return parser.is_done();
}

// A request whose framing a proxy in front of us could read differently. A
// Transfer-Encoding that does not end in chunked leaves the body's end unknown (the
// parser would take the body for the next request); HTTP/1.1 also requires exactly one
// Host. Both are answered 400 and the connection closed.
bool ambiguous_framing(const bhttp::request_parser<bhttp::string_body>& parser) {
    const auto& request = parser.get();
    if (request.count(bhttp::field::transfer_encoding) > 0 && !parser.chunked()) return true;
    return request.version() >= 11 && request.count(bhttp::field::host) != 1;
}

// Completes when the client closes or resets its connection while its request is being
// answered, so that the answer (and its upstream call) can be abandoned. Bytes of a
// pipelined next request end the watch: they hide a later close, and the answer is then
// written as usual. Cancelled once the answer is ready.
asio::awaitable<bool> client_gone(beast::tcp_stream& stream) {
    for (;;) {
        auto [ec] = co_await stream.socket().async_wait(asio::socket_base::wait_read, use_tuple);
        if (ec == asio::error::operation_aborted) co_return false;
        if (ec) co_return true;
        char byte;
        stream.socket().receive(asio::buffer(&byte, 1), asio::socket_base::message_peek, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
        if (ec) co_return true;  // end of stream or reset
        asio::steady_timer never(stream.get_executor(), asio::steady_timer::time_point::max());
        co_await never.async_wait(use_tuple);
        co_return false;
    }
}

}  // namespace

asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, std::shared_ptr<const Service> service,
                                       ConnectionLimits limits) {
    beast::tcp_stream stream(std::move(socket));
    beast::error_code nb;
    stream.socket().non_blocking(true, nb);  // for the direct write attempt
    beast::flat_buffer buffer;
    for (;;) {
        if (buffer.size() == 0) {
            // Between requests only the idle deadline applies.
            stream.expires_after(limits.idle);
            auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), use_tuple);
            if (ec) break;  // idle, closed or reset: nobody is waiting for an answer
            buffer.commit(n);
        }

        bhttp::request_parser<bhttp::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(limits.header_bytes));
        parser.body_limit(limits.body_bytes);
        parser.eager(true);
        beast::error_code ec;
        // The whole request is usually in the buffer already; only a partial one needs
        // the read deadline and more reads.
        if (!parse_buffered(parser, buffer, ec) && !ec) {
            stream.expires_after(limits.request_read);
            auto [rec, n] = co_await bhttp::async_read(stream, buffer, parser, use_tuple);
            ec = rec;
        }
        if (ec) {
            if (ec == bhttp::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::eof ||
                ec == asio::error::connection_reset || ec == asio::error::operation_aborted) {
                break;
            }
            bhttp::status status = ec == bhttp::error::header_limit ? bhttp::status::request_header_fields_too_large
                                   : ec == bhttp::error::body_limit ? bhttp::status::payload_too_large
                                                                     : bhttp::status::bad_request;
            co_await write_response(stream, service->refusal(status), 11, false, false, limits.write);
            break;
        }

        if (ambiguous_framing(parser)) {
            co_await write_response(stream, service->refusal(bhttp::status::bad_request), 11, false, false,
                                    limits.write);
            break;
        }

        Request request = parser.release();
        Response response;
        if (service->may_wait(request)) {
            using namespace asio::experimental::awaitable_operators;
            auto answered = co_await (service->handle(request) || client_gone(stream));
            if (answered.index() == 1) break;  // nobody is left to read the answer
            response = std::move(std::get<0>(answered));
        } else {
            response = co_await service->handle(request);
        }
        bool keep_alive = request.keep_alive();
        auto wec = co_await write_response(stream, response, request.version(), keep_alive,
                                           request.method() == bhttp::verb::head, limits.write);
        if (wec || !keep_alive) break;
    }
    beast::error_code ignored;
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    stream.socket().close(ignored);
}

}  // namespace brenvik::http
