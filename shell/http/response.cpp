#include "response.hpp"

#include "common/json_writer.hpp"

namespace brenvik::http {

Response empty_response(bhttp::status status) {
    Response r;
    r.status = status;
    return r;
}

Response text_response(bhttp::status status, std::string_view content_type, std::string body) {
    Response r;
    r.status = status;
    r.headers.set(bhttp::field::content_type, content_type);
    r.owned_body = std::move(body);
    return r;
}

Response json_response(bhttp::status status, std::string body) {
    return text_response(status, "application/json", std::move(body));
}

Response static_response(std::string_view content_type, std::string_view bytes) {
    Response r;
    r.headers.set(bhttp::field::content_type, content_type);
    r.static_body = bytes;
    return r;
}

Response json_error(bhttp::status status, std::string_view message) {
    std::string body = "{\"error\":";
    json::append_escaped(body, message);
    body += '}';
    return json_response(status, std::move(body));
}

}  // namespace brenvik::http
