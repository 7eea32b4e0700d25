#include "json_reader.hpp"

#include "float_chars.hpp"
#include "json_writer.hpp"
#include "short_bytes.hpp"
#include "text.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace brenvik::json {
namespace {

// Nesting deeper than this is refused before the stack could run out.
constexpr int MAX_DEPTH = 128;

// Bytes that end a plain run inside a string: the quote, a backslash, control characters
// and the first byte of anything that is not ASCII.
constexpr auto STRING_STOP = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c) t[static_cast<std::size_t>(c)] = c < 0x20 || c >= 0x80 || c == '"' || c == '\\';
    return t;
}();

// Bytes that continue a number after its integer digits.
constexpr auto NUMBER_GOES_ON = [] {
    std::array<bool, 256> t{};
    for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = true;
    t['.'] = t['e'] = t['E'] = true;
    return t;
}();

bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digit runs are read eight bytes at a time (the machines we build for are little-endian;
// anything else takes the byte loop). A byte is a digit when neither adding 0x46 nor
// subtracting 0x30 sets its top bit; carries only run upwards, so the lowest flagged byte
// is the first one that is not a digit.
constexpr bool SWAR_DIGITS = std::endian::native == std::endian::little;

inline std::uint64_t load8(const char* q) {
    std::uint64_t chunk;
    std::memcpy(&chunk, q, 8);
    return chunk;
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

constexpr std::uint64_t POW10[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// Reads the digits at q, at most nineteen (which cannot overflow), into u; returns the
// end of what was read.
inline const char* read_digits(const char* q, const char* end, std::uint64_t& u) {
    std::uint64_t v = 0;
    const char* limit = end - q > 19 ? q + 19 : end;
    if constexpr (SWAR_DIGITS) {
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
inline const char* skip_digits(const char* q, const char* end) {
    if constexpr (SWAR_DIGITS) {
        while (end - q >= 8) {
            const int n = leading_digits(load8(q));
            q += n;
            if (n < 8) return q;
        }
    }
    while (q != end && is_digit(*q)) ++q;
    return q;
}

// "floating point `1.5`": shortest round-trip text in fixed notation, always with a point.
std::string float_text(double d) {
    std::string s = double_text(d, FloatForm::Fixed);
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

// The index of the field called `name`, or the field count when there is none. Members
// mostly come in table order, so the search starts at `next` and wraps around.
std::size_t find_field(const RecordDesc& rec, std::string_view name, std::size_t next) {
    const std::size_t count = rec.fields.size();
    for (std::size_t k = 0, i = next; k < count; ++k, i = i + 1 == count ? 0 : i + 1) {
        if (rec.fields[i].name == name) return i;
    }
    return count;
}

std::string expected_names(const RecordDesc& rec) {
    const auto& f = rec.fields;
    auto tick = [](std::string_view n) { return "`" + std::string(n) + "`"; };
    if (f.empty()) return "there are no fields";
    if (f.size() == 1) return "expected " + tick(f[0].name);
    if (f.size() == 2) return "expected " + tick(f[0].name) + " or " + tick(f[1].name);
    std::string s = "expected one of ";
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (i) s += ", ";
        s += tick(f[i].name);
    }
    return s;
}

struct Number {
    enum class Kind : std::uint8_t { Unsigned, Negative, Float } kind = Kind::Unsigned;
    std::uint64_t u = 0;  // Unsigned
    std::int64_t i = 0;   // Negative
    double d = 0.0;       // Float
};

// A strict recursive-descent reader that writes straight into described storage. It
// reads the whole document from memory, so every token is contiguous and the common
// cases (a string without escapes, a plain integer) are handled without copying.
class Reader {
public:
    explicit Reader(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

    bool document(const TypeDesc& type, void* slot) {
        if (!value(type, slot)) return false;
        skip_ws();
        if (p_ != end_) return fail_at(p_, "trailing characters");
        return true;
    }

    std::string message() const {
        // " at line L column C": C is one-based for the character the error points at; at
        // the end of the input it counts the characters of the last line.
        const char* at = error_eof_ ? end_ : std::min(error_at_, end_);
        std::size_t line = 1;
        const char* line_start = begin_;
        for (const char* q = begin_; q < at; ++q) {
            if (*q == '\n') {
                ++line;
                line_start = q + 1;
            }
        }
        const auto column = static_cast<std::size_t>(at - line_start) + (error_eof_ ? 0 : 1);
        return error_ + " at line " + std::to_string(line) + " column " + std::to_string(column);
    }

private:
    const char* begin_;
    const char* p_;
    const char* end_;
    std::string error_;
    const char* error_at_ = nullptr;
    bool error_eof_ = false;
    int depth_ = 0;
    char container_ = 0;  // '{' or '[' innermost open container, for end-of-input messages
    std::string scratch_;  // unescaped text of the last string that had escapes

    // ---- failures -----------------------------------------------------------------

    bool fail_at(const char* at, std::string what) {
        error_ = std::move(what);
        error_at_ = at;
        return false;
    }
    bool fail_eof() {
        error_ = container_ == '{' ? "EOF while parsing an object"
                 : container_ == '[' ? "EOF while parsing a list"
                                     : "EOF while parsing a value";
        error_eof_ = true;
        return false;
    }
    bool fail_eof_in_string() {
        error_ = "EOF while parsing a string";
        error_eof_ = true;
        return false;
    }
    bool fail_type(const char* at, std::string what, const TypeDesc& expected) {
        return fail_at(at, std::move(what) + ", expected " + std::string(expecting_of(expected)));
    }

    void skip_ws() {
        // Compact input is the common case: anything above a space ends it at once.
        while (p_ != end_ && static_cast<unsigned char>(*p_) <= ' ' && is_ws(*p_)) ++p_;
    }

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

    // ---- tokens -------------------------------------------------------------------

    // At a '"': reads the string and leaves p_ after its closing quote. The text is a view
    // of the input when it has no escapes, else of scratch_.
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
            if (c < 0x20) return fail_at(p_, "control character (\\u0000-\\u001F) found while parsing a string");
            if (!utf8_char()) return false;
            q = p_;
        }
    }

    bool utf8_char() {
        const std::size_t n =
            utf8_sequence(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), 0);
        if (n == 0) {
            // A sequence cut short by the end of the input is an unfinished string.
            if (end_ - p_ < 4 && static_cast<unsigned char>(*p_) >= 0xC2) {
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
    bool escaped_rest(std::string_view& out) {
        while (p_ != end_) {
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                out = scratch_;
                return true;
            }
            if (c == '\\') {
                if (!escape()) return false;
                continue;
            }
            if (c < 0x20) return fail_at(p_, "control character (\\u0000-\\u001F) found while parsing a string");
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

    bool hex4(std::uint32_t& v) {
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
            v = v << 4 | d;
            ++p_;
        }
        return true;
    }

    bool escape() {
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
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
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

    // At a '-' or digit: reads the number and leaves p_ after it. Integers that fit 64
    // bits stay integers; anything else is a double.
    bool number(Number& n) {
        const char* start = p_;
        const char* q = p_;
        const bool negative = *q == '-';
        if (negative && ++q == end_) return fail_eof();
        bool is_float = false;
        std::uint64_t u = 0;
        if (*q == '0') {
            ++q;
            if (q != end_ && is_digit(*q)) return fail_at(q, "invalid number");
        } else if (is_digit(*q)) {
            // Nineteen digits always fit 64 bits; only longer numbers need the overflow test.
            q = read_digits(q, end_, u);
            while (q != end_ && is_digit(*q)) {
                const auto d = static_cast<std::uint64_t>(*q - '0');
                if (u > (std::numeric_limits<std::uint64_t>::max() - d) / 10) is_float = true;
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

    // The rest of a number with a fraction or an exponent, from p_ at '.', 'e' or 'E'.
    bool fraction(Number& n, const char* start) {
        if (*p_ == '.') {
            if (++p_ == end_) return fail_eof();
            if (!is_digit(*p_)) return fail_at(p_, "invalid number");
            while (p_ != end_ && is_digit(*p_)) ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            if (++p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_) return fail_eof();
            if (!is_digit(*p_)) return fail_at(p_, "invalid number");
            while (p_ != end_ && is_digit(*p_)) ++p_;
        }
        return to_double(n, start);
    }

    bool to_double(Number& n, const char* start) {
        // strtod needs a terminated copy; the text is plain ASCII, so the C locale reads it.
        const std::string text(start, p_);
        n.kind = Number::Kind::Float;
        n.d = std::strtod(text.c_str(), nullptr);
        if (!std::isfinite(n.d)) return fail_at(p_ - 1, "number out of range");
        return true;
    }

    // At a digit: reads a plain non-negative integer (no leading zero, fraction or exponent;
    // at most nineteen digits, so it fits) and steps over it. Anything else leaves p_ where it
    // was and returns false, for the general number path, which also says what is wrong.
    bool plain_integer(std::uint64_t& u) {
        const char* q = read_digits(p_, end_, u);
        if ((*p_ == '0' && q - p_ > 1) || (q != end_ && NUMBER_GOES_ON[static_cast<unsigned char>(*q)])) return false;
        p_ = q;
        return true;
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

    // ---- typed values ---------------------------------------------------------------

    bool value(const TypeDesc& type, void* slot) {
        skip_ws();
        if (p_ == end_) return fail_eof();
        const char c = *p_;
        switch (type.kind) {
        case Kind::Optional: return optional(type, slot);
        case Kind::String: {
            if (c != '"') break;
            std::string_view s;
            if (!string(s)) return false;
            type.set_string(slot, s);
            return true;
        }
        case Kind::Unsigned:
        case Kind::Signed: {
            std::uint64_t u;
            if (is_digit(c) && plain_integer(u)) {
                if (&type == &type_of<std::uint64_t>()) {
                    *static_cast<std::uint64_t*>(slot) = u;
                    return true;
                }
                return integer(type, slot, Number{.kind = Number::Kind::Unsigned, .u = u});
            }
            if (c != '-' && !is_digit(c)) break;
            Number n;
            if (!number(n)) return false;
            return integer(type, slot, n);
        }
        case Kind::Bool:
            if (c == 't' || c == 'f') {
                if (!literal(c == 't' ? "true" : "false")) return false;
                type.set_bool(slot, c == 't');
                return true;
            }
            break;
        case Kind::Record:
            if (c == '{') return object(*type.record, slot);
            break;
        case Kind::Array:
            if (c == '[') return array(type, slot);
            break;
        case Kind::NumberColumn:
            return number_column(static_cast<NumberColumn*>(slot)->values);
        case Kind::TextColumn:
            if (c == '[') return text_column(*static_cast<TextColumn*>(slot));
            break;
        }
        return wrong_type(type);
    }

    bool integer(const TypeDesc& type, void* slot, const Number& n) {
        const char* last = p_ - 1;
        switch (n.kind) {
        case Number::Kind::Unsigned:
            if (type.kind == Kind::Unsigned && n.u <= type.max_unsigned) {
                type.set_unsigned(slot, n.u);
                return true;
            }
            if (type.kind == Kind::Signed &&
                n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                type.set_signed(slot, static_cast<std::int64_t>(n.u));
                return true;
            }
            return fail_type(last, "invalid value: integer `" + std::to_string(n.u) + "`", type);
        case Number::Kind::Negative:
            if (type.kind == Kind::Signed) {
                type.set_signed(slot, n.i);
                return true;
            }
            return fail_type(last, "invalid value: integer `" + std::to_string(n.i) + "`", type);
        case Number::Kind::Float: break;
        }
        return fail_type(last, "invalid type: floating point `" + float_text(n.d) + "`", type);
    }

    // A null disengages the nearest optional that cannot hold it; any other value engages
    // every level and is read into the innermost one.
    bool optional(const TypeDesc& type, void* slot) {
        const TypeDesc* t = &type;
        if (*p_ == 'n') {
            while (t->inner->kind == Kind::Optional) {
                slot = t->emplace(slot);
                t = t->inner;
            }
            if (!literal("null")) return false;
            t->reset(slot);
            return true;
        }
        while (t->kind == Kind::Optional) {
            slot = t->emplace(slot);
            t = t->inner;
        }
        return value(*t, slot);
    }

    // The value at p_ does not fit `expected`: read it to say what it was.
    bool wrong_type(const TypeDesc& expected) {
        const char c = *p_;
        if (c == '{') return fail_type(p_, "invalid type: map", expected);
        if (c == '[') return fail_type(p_, "invalid type: sequence", expected);
        if (c == '"') {
            std::string_view s;
            if (!string(s)) return false;
            return fail_type(p_ - 1, "invalid type: string " + quote_debug(s), expected);
        }
        if (c == '-' || is_digit(c)) {
            Number n;
            if (!number(n)) return false;
            switch (n.kind) {
            case Number::Kind::Unsigned:
                return fail_type(p_ - 1, "invalid type: integer `" + std::to_string(n.u) + "`", expected);
            case Number::Kind::Negative:
                return fail_type(p_ - 1, "invalid type: integer `" + std::to_string(n.i) + "`", expected);
            case Number::Kind::Float: break;
            }
            return fail_type(p_ - 1, "invalid type: floating point `" + float_text(n.d) + "`", expected);
        }
        if (c == 't' || c == 'f') {
            if (!literal(c == 't' ? "true" : "false")) return false;
            return fail_type(p_ - 1, std::string("invalid type: boolean `") + (c == 't' ? "true" : "false") + "`",
                             expected);
        }
        if (c == 'n') {
            if (!literal("null")) return false;
            return fail_type(p_ - 1, "invalid type: null", expected);
        }
        return fail_at(p_, "expected value");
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

    bool array(const TypeDesc& type, void* slot) {
        type.reset(slot);
        char saved;
        bool empty;
        if (!open_array(saved, empty)) return false;
        if (empty) return true;
        const TypeDesc& elem = *type.inner;
        bool ok;
        // Columns of integers and flags are most of a series answer: they get loops of
        // their own that append straight to the vector.
        if (&type == &type_of<std::vector<std::uint64_t>>()) {
            ok = integers(*static_cast<std::vector<std::uint64_t>*>(slot), elem);
        } else if (&type == &type_of<std::vector<std::int64_t>>()) {
            ok = integers(*static_cast<std::vector<std::int64_t>*>(slot), elem);
        } else if (&type == &type_of<std::vector<bool>>()) {
            ok = flags(*static_cast<std::vector<bool>*>(slot), elem);
        } else {
            ok = true;
            for (bool more = true; ok && more;) ok = value(elem, type.emplace(slot)) && next_or_close(']', more);
        }
        if (!ok) return false;
        leave(saved);
        return true;
    }

    // After an element: true with p_ past the separator or closer; `more` says which.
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

    // Kept out of line: the loops are long, and inlined they would weigh on value().
    template <class T>
    [[gnu::noinline]] bool integers(std::vector<T>& out, const TypeDesc& elem) {
        for (bool more = true; more;) {
            if (p_ != end_ && is_ws(*p_)) skip_ws();
            std::uint64_t u;
            if (p_ != end_ && is_digit(*p_) && plain_integer(u)) {
                if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                    return integer(elem, &out.emplace_back(), Number{.kind = Number::Kind::Unsigned, .u = u});
                out.push_back(static_cast<T>(u));
            } else if (p_ != end_ && (is_digit(*p_) || *p_ == '-')) {
                Number n;
                if (!number(n)) return false;
                if (n.kind == Number::Kind::Unsigned &&
                    n.u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
                    out.push_back(static_cast<T>(n.u));
                } else if (std::is_signed_v<T> && n.kind == Number::Kind::Negative) {
                    out.push_back(static_cast<T>(n.i));
                } else {
                    return integer(elem, &out.emplace_back(), n);  // says why it does not fit
                }
            } else if (!value(elem, &out.emplace_back())) {
                return false;
            }
            if (!separator(']', more)) return false;
        }
        return true;
    }

    // Steps through the array at p_, calling `element` at the start of each element.
    template <class Element>
    bool each_element(Element&& element) {
        char saved;
        bool empty;
        if (!open_array(saved, empty)) return false;
        if (empty) return true;
        for (bool more = true; more;) {
            if (p_ != end_ && is_ws(*p_)) skip_ws();
            if (p_ == end_) return fail_eof();
            if (!element() || !separator(']', more)) return false;
        }
        leave(saved);
        return true;
    }

    [[gnu::noinline]] bool number_column(std::vector<double>& out) {
        out.clear();
        bool canonical;
        if (*p_ != '[') return scan(canonical);  // not a column: no rows
        return each_element([&] {
            std::uint64_t u;
            if (is_digit(*p_) && plain_integer(u)) {
                out.push_back(static_cast<double>(u));
            } else if (is_digit(*p_) || *p_ == '-') {
                Number n;
                if (!number(n)) return false;
                out.push_back(n.kind == Number::Kind::Unsigned   ? static_cast<double>(n.u)
                              : n.kind == Number::Kind::Negative ? static_cast<double>(n.i)
                                                                 : n.d);
            } else {
                if (!scan(canonical)) return false;
                out.push_back(std::numeric_limits<double>::quiet_NaN());
            }
            return true;
        });
    }

    [[gnu::noinline]] bool text_column(TextColumn& out) {
        out.clear();
        return each_element([&] {
            if (*p_ != '"') return wrong_type(type_of<std::string>());
            std::string_view s;
            if (!string(s)) return false;
            out.push_back(s);
            return true;
        });
    }

    [[gnu::noinline]] bool flags(std::vector<bool>& out, const TypeDesc& elem) {
        for (bool more = true; more;) {
            if (p_ != end_ && is_ws(*p_)) skip_ws();
            if (end_ - p_ >= 5 && std::memcmp(p_, "false", 5) == 0) {
                out.push_back(false);
                p_ += 5;
            } else if (end_ - p_ >= 4 && std::memcmp(p_, "true", 4) == 0) {
                out.push_back(true);
                p_ += 4;
            } else {
                out.push_back(false);
                if (!value(elem, &out)) return false;
            }
            if (!separator(']', more)) return false;
        }
        return true;
    }

    // At a member name that is exactly `name`: steps over it (p_ after the closing quote).
    bool expected_key(std::string_view name) {
        const std::size_t n = name.size();
        if (static_cast<std::size_t>(end_ - p_) < n + 2 || *p_ != '"' || p_[n + 1] != '"' ||
            !equal_short(p_ + 1, name.data(), n))
            return false;
        p_ += n + 2;
        return true;
    }

    // At the opening quote of a member name, or at what stands there instead.
    // `closing` is left at the name's closing quote, where messages about the name point.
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

    bool object(const RecordDesc& rec, void* slot) {
        char saved;
        if (!enter('{', saved)) return false;
        const std::size_t count = rec.fields.size();
        std::uint64_t seen = 0;  // tables hold at most 64 fields
        std::size_t next = 0;
        skip_ws();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
        } else {
            for (bool more = true; more;) {
                skip_ws();
                std::string_view name;
                const char* key_end;
                std::size_t found = count;
                // Services write their members in a fixed order, mostly ours: when the name
                // in the input is byte for byte the next field's, it is that field (our
                // names need no escapes).
                if (next < count && expected_key(rec.fields[next].name)) {
                    found = next;
                    name = rec.fields[next].name;
                    key_end = p_ - 1;
                    if (!colon()) return false;
                } else if (!key(name, key_end)) {
                    return false;
                }
                if (found == count) found = find_field(rec, name, next);
                if (found < count) {
                    if (seen >> found & 1U) return fail_at(key_end, "duplicate field `" + std::string(name) + "`");
                    seen |= std::uint64_t{1} << found;
                    next = found + 1 == count ? 0 : found + 1;
                    const Field& fd = rec.fields[found];
                    if (!value(*fd.type, fd.slot(slot))) return false;
                } else if (rec.unknown == Unknown::Reject) {
                    return fail_at(key_end, "unknown field `" + std::string(name) + "`, " + expected_names(rec));
                } else if (rec.unknown == Unknown::Collect) {
                    if (!column(*rec.columns(slot), std::string(name))) return false;
                } else {
                    bool canonical;
                    if (!scan(canonical)) return false;
                }
                if (!separator('}', more)) return false;
            }
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (rec.fields[i].need == Need::Required && !(seen >> i & 1U))
                return fail_at(p_ - 1, "missing field `" + std::string(rec.fields[i].name) + "`");
        }
        leave(saved);
        return true;
    }

    // ---- untyped values -------------------------------------------------------------

    // A value column: kept as compact JSON text. Most columns are already compact (arrays
    // of plain numbers), and then the input bytes are the text; others are re-encoded.
    bool column(Columns& cols, std::string name) {
        skip_ws();
        const char* start = p_;
        bool canonical = true;
        if (!scan(canonical)) return false;
        std::string text;
        if (canonical) {
            text.assign(start, p_);
        } else {
            Reader again(std::string_view(start, static_cast<std::size_t>(p_ - start)));
            Writer w(text);
            again.normalize(w);
        }
        auto it = std::lower_bound(cols.begin(), cols.end(), name,
                                   [](const auto& kv, const std::string& k) { return kv.first < k; });
        if (it != cols.end() && it->first == name) {
            it->second = std::move(text);  // a repeated column keeps its last value
        } else {
            cols.emplace(it, std::move(name), std::move(text));
        }
        return true;
    }

    // Checks one value of any shape and steps over it. `canonical` turns false when its
    // compact re-encoding would differ from the input bytes.
    bool scan(bool& canonical) {
        const char* before = p_;
        skip_ws();
        if (p_ != before) canonical = false;
        if (p_ == end_) return fail_eof();
        const char c = *p_;
        if (c == '"') {
            std::string_view s;
            if (!string(s)) return false;
            if (s.data() == scratch_.data()) canonical = false;  // escapes are re-encoded
            return true;
        }
        if (c == '-' || is_digit(c)) {
            const char* start = p_;
            Number n;
            if (!number(n)) return false;
            if (n.kind == Number::Kind::Negative && n.i == 0) canonical = false;  // "-0" is written 0
            if (n.kind == Number::Kind::Float) {
                std::string again;
                Writer(again).floating(n.d);
                if (std::string_view(start, static_cast<std::size_t>(p_ - start)) != again) canonical = false;
            }
            return true;
        }
        if (c == 't') return literal("true");
        if (c == 'f') return literal("false");
        if (c == 'n') return literal("null");
        if (c == '[' || c == '{') {
            const char close = c == '[' ? ']' : '}';
            if (c == '{') canonical = false;  // members are re-sorted
            char saved;
            if (!enter(c, saved)) return false;
            const char* inner = p_;
            skip_ws();
            if (p_ != inner) canonical = false;
            if (p_ != end_ && *p_ == close) {
                ++p_;
            } else {
                for (bool more = true; more;) {
                    if (close == '}') {
                        skip_ws();
                        std::string_view k;
                        const char* closing;
                        if (!key(k, closing)) return false;
                    } else if (integer_run()) {
                        break;
                    }
                    if (!scan(canonical)) return false;
                    const char* after = p_;
                    if (!separator(close, more)) return false;
                    if (p_ - after != 1) canonical = false;
                }
            }
            leave(saved);
            return true;
        }
        return fail_at(p_, "expected value");
    }

    // At an element of an array: steps over plain non-negative integers and the commas after
    // them (almost every value column is only that, and such a run is already its own compact
    // form). True when the run ends the array, p_ past its ']'; false with p_ at the first
    // element that is anything else, for the general path.
    bool integer_run() {
        const char* q = p_;
        for (;;) {
            const char* element = q;
            if (q != end_ && *q == '0') {
                ++q;
            } else if (q != end_ && is_digit(*q)) {
                q = skip_digits(q + 1, end_);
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

    // Writes the (already checked) value at p_ in compact form, object members sorted by
    // name with the last of a repeated name winning, as records are written.
    void normalize(Writer& w) {
        skip_ws();
        const char c = *p_;
        if (c == '"') {
            std::string_view s;
            string(s);
            w.string(s);
        } else if (c == '-' || is_digit(c)) {
            Number n;
            number(n);
            if (n.kind == Number::Kind::Unsigned) {
                w.unsigned_int(n.u);
            } else if (n.kind == Number::Kind::Negative) {
                w.signed_int(n.i);
            } else {
                w.floating(n.d);
            }
        } else if (c == 't' || c == 'f' || c == 'n') {
            literal(c == 't' ? "true" : c == 'f' ? "false" : "null");
            if (c == 'n') {
                w.null();
            } else {
                w.boolean(c == 't');
            }
        } else if (c == '[') {
            ++p_;
            w.begin_array();
            skip_ws();
            if (*p_ == ']') {
                ++p_;
            } else {
                for (bool more = true; more;) {
                    normalize(w);
                    next_or_close(']', more);
                }
            }
            w.end_array();
        } else {
            ++p_;
            std::vector<std::pair<std::string, std::string>> members;
            skip_ws();
            if (*p_ == '}') {
                ++p_;
            } else {
                for (bool more = true; more;) {
                    skip_ws();
                    std::string_view k;
                    const char* closing;
                    key(k, closing);
                    std::string name(k);
                    std::string text;
                    Writer inner(text);
                    normalize(inner);
                    members.emplace_back(std::move(name), std::move(text));
                    next_or_close('}', more);
                }
            }
            std::stable_sort(members.begin(), members.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            w.begin_object();
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
                w.key(members[i].first);
                w.raw(members[i].second);
            }
            w.end_object();
        }
    }
};

}  // namespace

std::string read_into(const TypeDesc& type, void* target, std::string_view text) {
    Reader reader(text);
    if (reader.document(type, target)) return {};
    return reader.message();
}

}  // namespace brenvik::json
