#include "form_query.hpp"

#include "common/text.hpp"

namespace brenvik::http {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            int hi = i + 1 < s.size() ? hex_value(s[i + 1]) : -1;
            int lo = i + 2 < s.size() ? hex_value(s[i + 2]) : -1;
            if (hi < 0 || lo < 0) {
                out += c;
                continue;
            }
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += c;
        }
    }
    return utf8_lossy(out);
}

}  // namespace

FormPairs parse_form_query(std::string_view query) {
    FormPairs pairs;
    std::size_t from = 0;
    while (from <= query.size()) {
        std::size_t amp = query.find('&', from);
        if (amp == std::string_view::npos) amp = query.size();
        std::string_view piece = query.substr(from, amp - from);
        from = amp + 1;
        if (piece.empty()) continue;
        std::size_t eq = piece.find('=');
        pairs.emplace_back(decode(piece.substr(0, eq)),
                           decode(eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1)));
    }
    return pairs;
}

}  // namespace brenvik::http
