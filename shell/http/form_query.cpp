#include "shell/http/form_query.hpp"

#include "common/text.hpp"


namespace brenvik::http {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string decode_form_component(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t run = 0;  // the first byte not yet copied
    unsigned char high = 0;  // the bits of every byte seen: 0x80 set once one is not ASCII
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        high |= static_cast<unsigned char>(c);
        if (c != '+' && c != '%') continue;
        const int hi = c == '%' && i + 1 < s.size() ? hex_value(s[i + 1]) : -1;
        const int lo = c == '%' && i + 2 < s.size() ? hex_value(s[i + 2]) : -1;
        if (c == '%' && (hi < 0 || lo < 0)) continue;
        out.append(s, run, i - run);
        if (c == '+') {
            out += ' ';
        } else {
            const auto decoded = static_cast<char>(hi * 16 + lo);
            high |= static_cast<unsigned char>(decoded);
            out += decoded;
            i += 2;
        }
        run = i + 1;
    }
    out.append(s, run);
    // Only text that is not UTF-8 is copied a second time, to replace what is wrong in it.
    if ((high & 0x80) == 0 || is_valid_utf8(out)) return out;
    return utf8_lossy(out);
}

bool needs_form_decoding(std::string_view s) {
    for (const char c : s) {
        if (c == '+' || c == '%' || static_cast<unsigned char>(c) >= 0x80) return true;
    }
    return false;
}

FormPairs parse_form_query(std::string_view query) {
    FormPairs pairs;
    for_each_form_pair(query, [&](std::string_view key, std::string value) {
        pairs.emplace_back(std::string(key), std::move(value));
        return true;
    });
    return pairs;
}

}  // namespace brenvik::http
