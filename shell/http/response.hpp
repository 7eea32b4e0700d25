#pragma once
// What a handler answers: status, headers and a body that is either owned text or a
// view of read-only bytes built into the executable (served without a copy).

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/status.hpp>

#include <string>
#include <string_view>

namespace brenvik::http {

namespace bhttp = boost::beast::http;

struct Response {
    bhttp::status status = bhttp::status::ok;
    bhttp::fields headers;
    std::string owned_body;
    std::string_view static_body;  // used when set; must outlive the process (embedded data)

    std::string_view body() const { return static_body.data() ? static_body : std::string_view(owned_body); }
};

Response empty_response(bhttp::status status);
Response text_response(bhttp::status status, std::string_view content_type, std::string body);
Response json_response(bhttp::status status, std::string body);
Response static_response(std::string_view content_type, std::string_view bytes);
// {"error":"<message>"} with the given status, as "application/json".
Response json_error(bhttp::status status, std::string_view message);

// The status line and headers of an answer as they go on the wire, with its length and
// the connection header its version needs.
std::string wire_header(const Response& response, unsigned version, bool keep_alive, std::size_t body_size);

}  // namespace brenvik::http
