#include "shell/http/request_reader.hpp"

#include <algorithm>

namespace brenvik::http {

namespace {

// One read asks for at most this much: a whole GET request in one read, and little
// memory held by a connection that sends small requests.
constexpr std::size_t READ_BYTES = 4096;

// A request whose framing a proxy in front of us could read differently. A
// Transfer-Encoding that does not end in chunked leaves the body's end unknown (the
// parser would take the body for the next request); HTTP/1.1 also requires exactly one
// Host. Both are answered 400 and the connection closed.
bool ambiguous_framing(const bhttp::request_parser<bhttp::string_body>& parser) {
    const auto& request = parser.get();
    if (request.count(bhttp::field::transfer_encoding) > 0 && !parser.chunked()) return true;
    return request.version() >= 11 && request.count(bhttp::field::host) != 1;
}

}  // namespace

RequestReader::RequestReader(std::size_t header_bytes, std::size_t body_bytes)
    // The buffer holds at most one request's bytes: a read never asks for more than the
    // request may still take, so this maximum is only a backstop.
    : header_bytes_(header_bytes), body_bytes_(body_bytes), buffer_(header_bytes + body_bytes) {
    start_request();
}

void RequestReader::start_request() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(header_bytes_, UINT32_MAX)));
    parser_->body_limit(body_bytes_);
    consumed_ = 0;
    header_size_ = 0;
}

RequestReader::Step RequestReader::parse() {
    while (!parser_->is_done()) {
        if (buffer_.size() == 0) return need_more();
        boost::beast::error_code ec;
        const std::size_t used = parser_->put(buffer_.data(), ec);
        buffer_.consume(used);
        consumed_ += used;
        if (header_size_ == 0 && parser_->is_header_done()) header_size_ = consumed_;
        if (ec == bhttp::error::need_more || (!ec && used == 0)) return need_more();
        if (ec == bhttp::error::header_limit) return refuse(bhttp::status::request_header_fields_too_large);
        if (ec == bhttp::error::body_limit) return refuse(bhttp::status::payload_too_large);
        if (ec) return refuse(bhttp::status::bad_request);
    }
    if (ambiguous_framing(*parser_)) return refuse(bhttp::status::bad_request);
    return Step::Ready;
}

std::size_t RequestReader::allowance() const {
    // Waiting for more, every buffered byte belongs to the request being read.
    const std::size_t taken = consumed_ + buffer_.size();
    const std::size_t limit = header_size_ == 0 ? header_bytes_ : header_size_ + body_bytes_;
    return taken >= limit ? 0 : limit - taken;
}

RequestReader::Step RequestReader::need_more() {
    if (allowance() > 0) return Step::NeedMore;
    return refuse(header_size_ == 0 ? bhttp::status::request_header_fields_too_large
                                    : bhttp::status::payload_too_large);
}

RequestReader::Step RequestReader::refuse(bhttp::status status) {
    refusal_ = status;
    return Step::Refused;
}

boost::asio::mutable_buffer RequestReader::prepare() { return buffer_.prepare(std::min(READ_BYTES, allowance())); }

Request RequestReader::take() {
    Request request = parser_->release();
    start_request();
    return request;
}

bool may_keep_alive(const Request& request) {
    if (request.version() < 11 && request.count(bhttp::field::transfer_encoding) > 0) return false;
    return request.keep_alive();
}

}  // namespace brenvik::http
