#pragma once
// The tokens of one JSON document held in memory: whitespace, strings, numbers, literals,
// separators and member names, plus where the first failure happened and the message
// that says so ("EOF while parsing a list at line 1 column 9"). Every token is contiguous
// in the input, so the common cases (a string without escapes, a plain integer) are read
// without copying. The typed reader and the value-column scanner both walk a Lexer.

#include "common/short_bytes.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace brenvik::json {

namespace digits {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digit runs are read eight bytes at a time (the machines we build for are little-endian;
// anything else takes the byte loop). A byte is a digit when neither adding 0x46 nor
// subtracting 0x30 sets its top bit; carries only run upwards, so the lowest flagged byte
// is the first one that is not a digit.
inline constexpr bool SWAR = std::endian::native == std::endian::little;

inline std::uint64_t load8(const char* q) {
    std::uint64_t chunk;
    std::memcpy(&chunk, q, 8);
    return chunk;
}

// Flags, in the top bit of each of eight bytes, those a JSON string cannot hold as they
// are: a quote, a backslash, a control character. Borrows can flag bytes after the first
// one flagged, never before it.
inline std::uint64_t string_specials(std::uint64_t x) {
    constexpr std::uint64_t ONES = 0x0101010101010101ULL;
    constexpr std::uint64_t HIGH = 0x8080808080808080ULL;
    const std::uint64_t quote = x ^ (ONES * '"');
    const std::uint64_t backslash = x ^ (ONES * '\\');
    return (((x - ONES * 0x20) & ~x) | ((quote - ONES) & ~quote) | ((backslash - ONES) & ~backslash)) & HIGH;
}

inline int leading_digits(std::uint64_t chunk) {
    const std::uint64_t flagged =
        ((chunk + 0x4646464646464646ULL) | (chunk - 0x3030303030303030ULL)) & 0x8080808080808080ULL;
    return flagged ? std::countr_zero(flagged) / 8 : 8;
}

// The value of eight ASCII digits, the first in the lowest byte.
inline std::uint64_t eight_digits(std::uint64_t chunk) {
    chunk = (chunk & 0x0F0F0F0F0F0F0F0FULL) * 2561 >> 8;
    chunk = (chunk & 0x00FF00FF00FF00FFULL) * 6553601 >> 16;
    return (chunk & 0x0000FFFF0000FFFFULL) * 42949672960001ULL >> 32;
}

inline constexpr std::uint64_t POW10[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// Reads the digits at q, at most nineteen (which cannot overflow), into u; returns the
// end of what was read.
inline const char* read(const char* q, const char* end, std::uint64_t& u) {
    std::uint64_t v = 0;
    const char* limit = end - q > 19 ? q + 19 : end;
    if constexpr (SWAR) {
        while (limit - q >= 8) {
            std::uint64_t chunk = load8(q);
            const int n = leading_digits(chunk);
            if (n == 8) {
                v = v * POW10[8] + eight_digits(chunk);
                q += 8;
                continue;
            }
            if (n == 0) break;
            // Shift the n digits to the top and fill the bottom with '0's.
            chunk = chunk << (8 * (8 - n)) | 0x3030303030303030ULL >> (8 * n);
            u = v * POW10[n] + eight_digits(chunk);
            return q + n;
        }
    }
    while (q != limit && is_digit(*q)) v = v * 10 + static_cast<std::uint64_t>(*q++ - '0');
    u = v;
    return q;
}

// The end of the run of digits at q.
inline const char* skip(const char* q, const char* end) {
    if constexpr (SWAR) {
        while (end - q >= 8) {
            const int n = leading_digits(load8(q));
            q += n;
            if (n < 8) return q;
        }
    }
    while (q != end && is_digit(*q)) ++q;
    return q;
}

}  // namespace digits

struct Number {
    enum class Kind : std::uint8_t { Unsigned, Negative, Float } kind = Kind::Unsigned;
    std::uint64_t u = 0;  // Unsigned
    std::int64_t i = 0;   // Negative
    double d = 0.0;       // Float
};

// A cursor over the document. Each token reader starts at the token's first byte (the
// caller has looked at it to choose the reader) and leaves the cursor just after it; a
// false return means the failure is recorded and the read is over.
class Lexer {
public:
    explicit Lexer(std::string_view text)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

    // ---- the cursor ---------------------------------------------------------------

    bool at_end() const { return p_ == end_; }
    bool at(char c) const { return p_ != end_ && *p_ == c; }
    char peek() const { return *p_; }  // not at the end
    const char* pos() const { return p_; }
    // The last byte read, where messages about the token just read point.
    const char* last() const { return p_ - 1; }
    // Steps over the byte at the cursor, which the caller has looked at.
    void step() { ++p_; }
    // For a scanner that reads a run of bytes itself: the end of the input, and a move of
    // the cursor to `q`, within the input.
    const char* end() const { return end_; }
    void skip_to(const char* q) { p_ = q; }

    void skip_ws() {
        // Compact input is the common case: anything above a space ends it at once.
        while (p_ != end_ && static_cast<unsigned char>(*p_) <= ' ' && is_ws(*p_)) ++p_;
    }
    // Cheaper when whitespace is rare: only a call when some stands at the cursor.
    void skip_ws_if_any() {
        if (p_ != end_ && is_ws(*p_)) skip_ws();
    }

    // ---- failures -------------------------------------------------------------------

    bool fail_at(const char* at, std::string what) {
        error_ = std::move(what);
        error_at_ = at;
        return false;
    }
    // The input ended inside the innermost open container (or before any value).
    bool fail_eof();
    // The first failure, with " at line L column C".
    std::string message() const;

    // ---- containers -------------------------------------------------------------------

    // At '{' or '[': steps in, refusing nesting deeper than the stack can take. `saved`
    // keeps the outer container for leave().
    bool enter(char kind, char& saved) {
        if (++depth_ > MAX_DEPTH) return fail_at(p_, "recursion limit exceeded");
        saved = container_;
        container_ = kind;
        ++p_;
        return true;
    }
    void leave(char saved) {
        --depth_;
        container_ = saved;
    }

    // At an array's '[': steps in. `empty` tells an array closed at once, already left.
    bool open_array(char& saved, bool& empty) {
        if (!enter('[', saved)) return false;
        skip_ws();
        if (p_ == end_) return fail_eof();
        empty = *p_ == ']';
        if (empty) {
            ++p_;
            leave(saved);
        }
        return true;
    }

    // After an element: true with the cursor past the separator or closer; `more` says
    // which. The compact case needs no whitespace skip.
    bool separator(char close, bool& more) {
        if (p_ != end_ && *p_ == ',') {
            ++p_;
            more = true;
            return true;
        }
        if (p_ != end_ && *p_ == close) {
            ++p_;
            more = false;
            return true;
        }
        return next_or_close(close, more);
    }

    // After an element of a container: a separator (true, more follows) or the closer.
    bool next_or_close(char close, bool& more) {
        skip_ws();
        if (p_ == end_) return fail_eof();
        if (*p_ == ',') {
            ++p_;
            more = true;
            return true;
        }
        if (*p_ == close) {
            ++p_;
            more = false;
            return true;
        }
        return fail_at(p_, close == '}' ? "expected `,` or `}`" : "expected `,` or `]`");
    }

    // ---- member names -----------------------------------------------------------------

    // At a member name that is exactly `name`: steps over it (the cursor after the closing
    // quote). Anything else leaves the cursor where it was.
    bool expected_key(std::string_view name) {
        const std::size_t n = name.size();
        if (static_cast<std::size_t>(end_ - p_) < n + 2 || *p_ != '"' || p_[n + 1] != '"' ||
            !equal_short(p_ + 1, name.data(), n))
            return false;
        p_ += n + 2;
        return true;
    }

    // At the opening quote of a member name, or at what stands there instead, up to and
    // including the colon. `closing` is left at the name's closing quote, where messages
    // about the name point.
    bool key(std::string_view& k, const char*& closing) {
        if (p_ == end_) return fail_eof();
        if (*p_ == '}') return fail_at(p_, "expected value");  // a comma before the closing brace
        if (*p_ != '"') return fail_at(p_, "key must be a string");
        if (!string(k)) return false;
        closing = p_ - 1;
        return colon();
    }

    // After a member name: the colon, space allowed before it.
    bool colon() {
        skip_ws();
        if (p_ == end_) return fail_eof();
        if (*p_ != ':') return fail_at(p_, "expected `:`");
        ++p_;
        return true;
    }

    // ---- values ---------------------------------------------------------------------

    // At a '"'. The text is a view of the input when it has no escapes, else of a buffer
    // that the next escaped string reuses.
    bool string(std::string_view& out) {
        const char* start = ++p_;
        const char* q = p_;
        for (;;) {
            // Plain ASCII runs dominate: one table look-up per byte until something needs care.
            while (q != end_ && !STRING_STOP[static_cast<unsigned char>(*q)]) ++q;
            if (q == end_) {
                p_ = q;
                return fail_eof_in_string();
            }
            const auto c = static_cast<unsigned char>(*q);
            if (c == '"') {
                out = std::string_view(start, static_cast<std::size_t>(q - start));
                p_ = q + 1;
                return true;
            }
            p_ = q;
            if (c == '\\') {
                scratch_.assign(start, p_);
                return escaped_rest(out);
            }
            if (c < 0x20) return fail_control_character();
            if (!utf8_char()) return false;
            q = p_;
        }
    }
    // Whether `s`, read by string(), had escapes (its text differs from the input bytes).
    bool was_escaped(std::string_view s) const { return s.data() == scratch_.data(); }

    // At a '-' or digit. Integers that fit 64 bits stay integers; anything else is a double.
    bool number(Number& n) {
        const char* start = p_;
        const char* q = p_;
        const bool negative = *q == '-';
        if (negative && ++q == end_) return fail_eof();
        bool is_float = false;
        std::uint64_t u = 0;
        if (*q == '0') {
            ++q;
            if (q != end_ && digits::is_digit(*q)) return fail_at(q, "invalid number");
        } else if (digits::is_digit(*q)) {
            // Nineteen digits always fit 64 bits; only longer numbers need the overflow test.
            q = digits::read(q, end_, u);
            while (q != end_ && digits::is_digit(*q)) {
                const auto d = static_cast<std::uint64_t>(*q - '0');
                if (u > (UINT64_MAX - d) / 10) is_float = true;
                u = u * 10 + d;
                ++q;
            }
        } else {
            return fail_at(q, "invalid number");
        }
        if (q != end_ && (*q == '.' || *q == 'e' || *q == 'E')) {
            p_ = q;
            return fraction(n, start);
        }
        p_ = q;
        if (!is_float) {
            if (!negative) {
                n.kind = Number::Kind::Unsigned;
                n.u = u;
                return true;
            }
            if (u <= std::uint64_t{1} << 63) {
                n.kind = Number::Kind::Negative;
                n.i = static_cast<std::int64_t>(~u + 1);
                return true;
            }
        }
        return to_double(n, start);
    }

    // At a digit: reads a plain non-negative integer (no leading zero, fraction or exponent;
    // at most nineteen digits, so it fits) and steps over it. Anything else leaves the cursor
    // where it was and returns false, for number(), which also says what is wrong.
    bool plain_integer(std::uint64_t& u) {
        const char* q = digits::read(p_, end_, u);
        if ((*p_ == '0' && q - p_ > 1) || (q != end_ && NUMBER_GOES_ON[static_cast<unsigned char>(*q)])) return false;
        p_ = q;
        return true;
    }

    // At an element of an array: steps over plain non-negative integers and the commas after
    // them (almost every value column is only that, and such a run is already its own compact
    // form). True when the run ends the array, the cursor past its ']'; false with the cursor
    // at the first element that is anything else.
    bool integer_run() {
        const char* q = p_;
        for (;;) {
            const char* element = q;
            if (q != end_ && *q == '0') {
                ++q;
            } else if (q != end_ && digits::is_digit(*q)) {
                q = digits::skip(q + 1, end_);
            }
            if (q == element || q == end_ || (*q != ',' && *q != ']')) {
                p_ = element;
                return false;
            }
            if (*q++ == ']') {
                p_ = q;
                return true;
            }
        }
    }

    // At the first letter of a literal: reads `word` or fails.
    bool literal(std::string_view word) {
        const auto left = static_cast<std::size_t>(end_ - p_);
        if (left >= word.size() && std::memcmp(p_, word.data(), word.size()) == 0) {
            p_ += word.size();
            return true;
        }
        if (left < word.size() && std::memcmp(p_, word.data(), left) == 0) return fail_eof();
        return fail_at(p_, "expected value");
    }
    // Steps over `word` when it stands at the cursor; no failure otherwise.
    bool skip_word(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
            return false;
        p_ += word.size();
        return true;
    }

private:
    // Nesting deeper than this is refused before the stack could run out.
    static constexpr int MAX_DEPTH = 128;

    // Bytes that end a plain run inside a string: the quote, a backslash, control characters
    // and the first byte of anything that is not ASCII.
    static constexpr std::array<bool, 256> STRING_STOP = [] {
        std::array<bool, 256> t{};
        for (int c = 0; c < 256; ++c) t[static_cast<std::size_t>(c)] = c < 0x20 || c >= 0x80 || c == '"' || c == '\\';
        return t;
    }();

    // Bytes that continue a number after its integer digits.
    static constexpr std::array<bool, 256> NUMBER_GOES_ON = [] {
        std::array<bool, 256> t{};
        for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = true;
        t['.'] = t['e'] = t['E'] = true;
        return t;
    }();

    static bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

    bool fail_eof_in_string();
    bool fail_control_character();
    // The slow parts of strings and numbers, out of line.
    bool utf8_char();
    bool escaped_rest(std::string_view& out);
    bool escape();
    bool hex4(std::uint32_t& v);
    bool fraction(Number& n, const char* start);
    bool to_double(Number& n, const char* start);

    const char* begin_;
    const char* p_;
    const char* end_;
    std::string error_;
    const char* error_at_ = nullptr;
    bool error_eof_ = false;
    int depth_ = 0;
    char container_ = 0;   // '{' or '[' innermost open container, for end-of-input messages
    std::string scratch_;  // unescaped text of the last string that had escapes
};

}  // namespace brenvik::json
