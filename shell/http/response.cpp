/*
 * Builds the answers handlers return and turns status and headers into wire text. json_error
 * passes through json_response to text_response, which moves the body into the Response, while
 * static_response keeps only a view of its bytes. wire_header appends no body and announces
 * whatever size the caller passes.
 */
#include "shell/http/response.hpp"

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
    // append_escaped has to supply the quotes around the message, since none are added here.
    json::append_escaped(body, message);
    body += '}';
    return json_response(status, std::move(body));
}

std::string wire_header(const Response& response, unsigned version, bool keep_alive, std::size_t body_size) {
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
    // HTTP/1.1 keeps connections open by default and HTTP/1.0 closes them, so a Connection line is
    // written only to depart from the version's default.
    if (!keep_alive && version != 10) out += "Connection: close\r\n";
    if (keep_alive && version == 10) out += "Connection: keep-alive\r\n";
    out += "\r\n";
    return out;
}

}  // namespace brenvik::http
