#pragma once
// The request loop of one connection, over any byte stream that offers the few steps it
// needs. The TCP stream serves the product (connection.cpp); an in-memory one lets the
// fuzzer drive the same loop with raw bytes.
//
// An `Io` offers:
//   void expires_after(std::chrono::seconds)   deadline for the reads and writes that follow
//   awaitable<std::pair<error_code, std::size_t>> read_some(mutable_buffer)
//   awaitable<error_code> write(std::array<const_buffer, 2>, std::chrono::seconds deadline)
//                                               all of it within the deadline, or an error
//   awaitable<bool> client_gone()   true once the peer has left; false when cancelled
//   void close()

#include "shell/http/connection.hpp"
#include "shell/http/request_reader.hpp"
#include "shell/http/service.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <array>
#include <string>
#include <variant>

namespace brenvik::http {

template <class Io>
boost::asio::awaitable<boost::system::error_code> write_response(Io& io, const Response& response, unsigned version,
                                                                 bool keep_alive, bool head_only,
                                                                 std::chrono::seconds timeout) {
    const std::string_view body = response.body();
    // The header block and the body leave in one gathered write; the body is never copied.
    const std::string head = wire_header(response, version, keep_alive, body.size());
    const std::array<boost::asio::const_buffer, 2> buffers{
        boost::asio::buffer(head), boost::asio::buffer(body.data(), head_only ? 0 : body.size())};
    co_return co_await io.write(buffers, timeout);
}

template <class Io>
boost::asio::awaitable<void> run_connection(Io& io, const Service& service, const ConnectionLimits& limits) {
    RequestReader reader(limits.header_bytes, limits.body_bytes);
    bool reading = false;  // a request has begun and its read deadline runs
    for (;;) {
        const RequestReader::Step step = reader.parse();
        if (step == RequestReader::Step::NeedMore) {
            // Between requests only the idle deadline applies; a request once begun must
            // arrive whole within the read deadline.
            if (reader.idle()) {
                io.expires_after(limits.idle);
            } else if (!reading) {
                io.expires_after(limits.request_read);
                reading = true;
            }
            auto [ec, n] = co_await io.read_some(reader.prepare());
            if (ec) break;  // idle, closed, reset or too slow: nobody is waiting for an answer
            reader.commit(n);
            continue;
        }
        if (step == RequestReader::Step::Refused) {
            co_await write_response(io, service.refusal(reader.refusal()), 11, false, false, limits.write);
            break;
        }

        reading = false;
        Request request = reader.take();
        Response response;
        if (service.may_wait(request)) {
            using namespace boost::asio::experimental::awaitable_operators;
            auto answered = co_await (service.handle(request) || io.client_gone());
            if (answered.index() == 1) break;  // nobody is left to read the answer
            response = std::move(std::get<0>(answered));
        } else {
            response = co_await service.handle(request);
        }
        const bool keep_alive = may_keep_alive(request);
        auto ec = co_await write_response(io, response, request.version(), keep_alive,
                                          request.method() == bhttp::verb::head, limits.write);
        if (ec || !keep_alive) break;
    }
    io.close();
}

}  // namespace brenvik::http
