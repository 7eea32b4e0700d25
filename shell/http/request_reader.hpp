#pragma once
// Takes requests out of a connection's bytes. Every byte of a request counts against a
// limit: the request line and headers against the header limit, everything after them
// (chunk sizes, chunk extensions, line ends, data, trailers) against the body limit. The
// parser alone counts only a body's data, so a chunk extension or a trailer could grow the
// read buffer without end; here a read never asks for more than the request may still take.

#include "shell/http/request.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace brenvik::http {

namespace bhttp = boost::beast::http;

class RequestReader {
public:
    enum class Step : std::uint8_t {
        NeedMore,  // read into prepare(), then commit()
        Ready,     // take() the request
        Refused,   // answer with refusal() and close: the connection is out of step
    };

    RequestReader(std::size_t header_bytes, std::size_t body_bytes);

    // Parses what has been read so far.
    Step parse();
    // Room for the next read, never more than the request being read may still take.
    boost::asio::mutable_buffer prepare();
    void commit(std::size_t bytes) { buffer_.commit(bytes); }
    // No byte of a next request has arrived yet.
    bool idle() const { return consumed_ == 0 && buffer_.size() == 0; }
    // The request parse() found Ready; the reader then starts on the next one.
    Request take();
    bhttp::status refusal() const { return refusal_; }

private:
    void start_request();
    Step need_more();
    Step refuse(bhttp::status status);
    // Bytes the request being read may still take before it is refused.
    std::size_t allowance() const;

    std::size_t header_bytes_;
    std::size_t body_bytes_;
    boost::beast::flat_buffer buffer_;
    std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
    std::size_t consumed_ = 0;      // bytes of this request the parser has taken
    std::size_t header_size_ = 0;   // of them, the request line and headers; 0 until complete
    bhttp::status refusal_ = bhttp::status::bad_request;
};

// Whether the connection may carry another request after this one. A Transfer-Encoding
// on an HTTP/1.0 request makes its framing suspect whatever it says (HTTP/1.1's message
// framing rules): it is answered, then the connection closes.
bool may_keep_alive(const Request& request);

}  // namespace brenvik::http
