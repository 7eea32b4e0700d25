/*
 * Checks, repairs and escapes text that may not be valid UTF-8. utf8_sequence measures the
 * sequence at an index and returns 0 where none is well formed. The validity check stops there,
 * while the escaper and the lossy copy write U+FFFD and step on by invalid_prefix, which is at
 * least 1, so their loops end. Both helpers read s[i] unchecked, so the index must be below the
 * string's size.
 */
#include "common/text.hpp"

#include <cstdint>
#include <cstdio>

namespace brenvik {

namespace {
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Bytes from s[i] that one U+FFFD stands for: the longest prefix of a sequence that could
// have been valid, at least one byte.
std::size_t invalid_prefix(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // For E2 82 followed by 'A', want is 3 but the loop stops at 'A', so skip is 2 and 'A' is then
    // read as a character of its own.
    const std::size_t want = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 ? 2 : 1;
    std::size_t skip = 1;
    while (skip < want && i + skip < s.size() && (static_cast<unsigned char>(s[i + skip]) & 0xC0) == 0x80) ++skip;
    return skip;
}
}  // namespace

std::string quote_debug(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    append_escaped_text(out, s, true);
    return out;
}

void append_escaped_text(std::string& out, std::string_view value, bool quoted) {
    if (quoted) out += '"';
    for (std::size_t i = 0; i < value.size();) {
        const auto c = static_cast<unsigned char>(value[i]);
        std::size_t n = utf8_sequence(value, i);
        if (n == 0) {
            out += REPLACEMENT;
            i += invalid_prefix(value, i);
            continue;
        }
        std::uint32_t code = c;
        // Only two-byte sequences need decoding: C2 85 gives (2 << 6) | 5 = 0x85, a control.
        // Longer ones keep their lead byte, at least 0xE0, which lies outside both control ranges.
        if (n == 2) code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(value[i + 1]) & 0x3Fu);
        const bool control = code < 0x20 || (code >= 0x7f && code <= 0x9f);
        if (quoted && (c == '"' || c == '\\')) {
            out += '\\';
            out += static_cast<char>(c);
        } else if (quoted && c == '\0') {
            out += "\\0";
        } else if (control && c == '\n') {
            out += "\\n";
        } else if (control && c == '\r') {
            out += "\\r";
        } else if (control && c == '\t') {
            out += "\\t";
        } else if (control) {
            char buf[12];
            std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(code));
            out += buf;
        } else {
            out.append(value.substr(i, n));
        }
        i += n;
    }
    if (quoted) out += '"';
}

std::size_t utf8_sequence(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return 1;
    std::size_t len;
    std::uint32_t lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        // A lower second byte would be an overlong form of a code point that fits in two bytes;
        // the F0 bound does the same for three.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;
        // F4 90 would already be past U+10FFFF.
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (b1 < lo || b1 > hi) return 0;
    for (std::size_t k = 2; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (b < 0x80 || b > 0xBF) return 0;
    }
    return len;
}

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = utf8_sequence(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = utf8_sequence(s, i);
        if (n) {
            out.append(s.substr(i, n));
            i += n;
            continue;
        }
        out += REPLACEMENT;
        i += invalid_prefix(s, i);
    }
    return out;
}

}  // namespace brenvik
