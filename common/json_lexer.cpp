/*
 * Holds the lexer's less frequent paths: failure messages, UTF-8 checks, unescaping, and numbers
 * that become doubles. string() in the header comes here at the first backslash or non-ASCII byte,
 * and number() at a fraction, an exponent or an integer too large for 64 bits. The helpers share
 * the cursor p_ and hand a false return straight up, so the caller must stop there. A failure is
 * stored as text plus a position or an end-of-input flag, and message() works out line and column
 * only on request.
 */
#include "common/json_lexer.hpp"

#include "common/float_parse.hpp"
#include "common/text.hpp"

#include <algorithm>
#include <cmath>

namespace brenvik::json {

// Meaningful only after a failure, since error_at_ is null until then.
std::string Lexer::message() const {
    // " at line L column C": C is one-based for the character the error points at; at the
    // end of the input it counts the characters of the last line.
    const char* at = error_eof_ ? end_ : std::min(error_at_, end_);
    std::size_t line = 1;
    const char* line_start = begin_;
    // Stops short of `at`, so an error on a newline itself is reported on the line which that
    // newline ends.
    for (const char* q = begin_; q < at; ++q) {
        if (*q == '\n') {
            ++line;
            line_start = q + 1;
        }
    }
    const auto column = static_cast<std::size_t>(at - line_start) + (error_eof_ ? 0 : 1);
    return error_ + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

bool Lexer::fail_eof() {
    // container_ is kept by enter() and leave(); it is 0 outside any container, which selects the
    // last text.
    error_ = container_ == '{'   ? "EOF while parsing an object"
             : container_ == '[' ? "EOF while parsing a list"
                                 : "EOF while parsing a value";
    error_eof_ = true;
    return false;
}

bool Lexer::fail_eof_in_string() {
    error_ = "EOF while parsing a string";
    error_eof_ = true;
    return false;
}

bool Lexer::fail_control_character() {
    return fail_at(p_, "control character (\\u0000-\\u001F) found while parsing a string");
}

bool Lexer::utf8_char() {
    const std::size_t n = utf8_sequence(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), 0);
    if (n == 0) {
        // A sequence cut short by the end of the input is an unfinished string.
        if (end_ - p_ < 4 && static_cast<unsigned char>(*p_) >= 0xC2) {
            // Bytes E2 82 at the very end count as unfinished, but E2 82 followed by a quote stops
            // this loop early and is an invalid code point. Bytes below C2 cannot start a
            // multi-byte sequence, so they skip this test.
            const char* q = p_ + 1;
            while (q != end_ && (static_cast<unsigned char>(*q) & 0xC0) == 0x80) ++q;
            if (q == end_) return fail_eof_in_string();
        }
        return fail_at(p_, "invalid unicode code point");
    }
    p_ += n;
    return true;
}

// The slow half of string(): from the first backslash on, unescaping into scratch_.
bool Lexer::escaped_rest(std::string_view& out) {
    // string() has already put the text before the first backslash into scratch_, so this loop
    // only appends.
    while (p_ != end_) {
        const auto c = static_cast<unsigned char>(*p_);
        if (c == '"') {
            ++p_;
            // was_escaped() recognises such a string by this pointer into scratch_.
            out = scratch_;
            return true;
        }
        if (c == '\\') {
            if (!escape()) return false;
            continue;
        }
        if (c < 0x20) return fail_control_character();
        // utf8_char() may move the cursor several bytes; keeping the start lets the whole
        // character be copied at once.
        const char* from = p_;
        if (c < 0x80) {
            ++p_;
        } else if (!utf8_char()) {
            return false;
        }
        scratch_.append(from, p_);
    }
    return fail_eof_in_string();
}

bool Lexer::hex4(std::uint32_t& v) {
    v = 0;
    for (int k = 0; k < 4; ++k) {
        if (p_ == end_) return fail_eof_in_string();
        const char c = *p_;
        std::uint32_t d;
        if (c >= '0' && c <= '9') {
            d = static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            d = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            d = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            return fail_at(p_, "invalid escape");
        }
        // The first digit ends up highest: 00e9 builds 0, 0, 0xE, 0xE9.
        v = v << 4 | d;
        ++p_;
    }
    return true;
}

bool Lexer::escape() {
    ++p_;  // the backslash
    if (p_ == end_) return fail_eof_in_string();
    const char c = *p_++;
    switch (c) {
    case '"': scratch_ += '"'; return true;
    case '\\': scratch_ += '\\'; return true;
    case '/': scratch_ += '/'; return true;
    case 'b': scratch_ += '\b'; return true;
    case 'f': scratch_ += '\f'; return true;
    case 'n': scratch_ += '\n'; return true;
    case 'r': scratch_ += '\r'; return true;
    case 't': scratch_ += '\t'; return true;
    case 'u': break;
    default: return fail_at(p_ - 1, "invalid escape");
    }
    std::uint32_t cp;
    if (!hex4(cp)) return false;
    // A low surrogate is only valid as the second half of a pair, consumed below.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_at(p_ - 1, "lone leading surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
            if (end_ - p_ < 2) return fail_eof_in_string();
            return fail_at(p_, "lone leading surrogate in hex escape");
        }
        p_ += 2;
        std::uint32_t low;
        if (!hex4(low)) return false;
        if (low < 0xDC00 || low > 0xDFFF) return fail_at(p_ - 1, "lone leading surrogate in hex escape");
        // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    // Writes the code point as UTF-8, so E9 becomes the bytes C3 A9. Surrogates cannot reach this
    // point.
    if (cp < 0x80) {
        scratch_ += static_cast<char>(cp);
    } else if (cp < 0x800) {
        scratch_ += static_cast<char>(0xC0 | cp >> 6);
        scratch_ += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        scratch_ += static_cast<char>(0xE0 | cp >> 12);
        scratch_ += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        scratch_ += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        scratch_ += static_cast<char>(0xF0 | cp >> 18);
        scratch_ += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        scratch_ += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        scratch_ += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return true;
}

// The rest of a number with a fraction or an exponent, from the cursor at '.', 'e' or 'E'.
bool Lexer::fraction(Number& n, const char* start) {
    if (*p_ == '.') {
        // At least one digit must follow the point: "1." fails as end of input, "1.e5" as an
        // invalid number.
        if (++p_ == end_) return fail_eof();
        if (!digits::is_digit(*p_)) return fail_at(p_, "invalid number");
        while (p_ != end_ && digits::is_digit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
        if (++p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
        if (p_ == end_) return fail_eof();
        if (!digits::is_digit(*p_)) return fail_at(p_, "invalid number");
        while (p_ != end_ && digits::is_digit(*p_)) ++p_;
    }
    // `start` is the number's first byte, sign included, so the whole text is converted afresh.
    return to_double(n, start);
}

bool Lexer::to_double(Number& n, const char* start) {
    n.kind = Number::Kind::Float;
    n.d = parse_double(std::string_view(start, static_cast<std::size_t>(p_ - start)));
    // n is already overwritten when this refuses, so callers must not use it after false.
    if (!std::isfinite(n.d)) return fail_at(p_ - 1, "number out of range");
    return true;
}

}  // namespace brenvik::json
