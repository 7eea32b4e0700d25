#include "common/json_writer.hpp"

#include "common/float_chars.hpp"
#include "common/json_lexer.hpp"
#include "common/short_bytes.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace brenvik::json {

namespace {
// Bytes that cannot stand in a JSON string as they are.
constexpr auto NEEDS_ESCAPE = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = true;
    t['"'] = true;
    t['\\'] = true;
    return t;
}();

// Decimal digits of v written backwards from `end`; returns the first digit. Two digits
// per step from a pair table, as integers dominate the documents we write.
char* format_decimal(char* end, std::uint64_t v) {
    static constexpr char PAIRS[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char* p = end;
    while (v >= 100) {
        const auto i = static_cast<std::size_t>(v % 100) * 2;
        v /= 100;
        *--p = PAIRS[i + 1];
        *--p = PAIRS[i];
    }
    if (v >= 10) {
        const auto i = static_cast<std::size_t>(v) * 2;
        *--p = PAIRS[i + 1];
        *--p = PAIRS[i];
    } else {
        *--p = static_cast<char>('0' + v);
    }
    return p;
}
}  // namespace

void append_escaped(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;  // start of the pending stretch that needs no escape
    std::size_t i = 0;
    // Most strings need no escape: eight bytes at a time until one might.
    if constexpr (digits::SWAR) {
        while (i + 8 <= s.size() && digits::string_specials(digits::load8(s.data() + i)) == 0) i += 8;
    }
    for (; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (!NEEDS_ESCAPE[c]) continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xf];
        }
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

void Writer::key(std::string_view k) {
    separate();
    append_escaped(out_, k);
    out_ += ':';
    after_key_ = true;
}

void Writer::string(std::string_view s) {
    separate();
    append_escaped(out_, s);
}

void Writer::unsigned_int(std::uint64_t v) {
    // Separator and digits go out in one append.
    char buf[24];
    char* end = buf + sizeof buf;
    char* p = format_decimal(end, v);
    if (!first_ && !after_key_) *--p = ',';
    first_ = false;
    after_key_ = false;
    out_.append(p, static_cast<std::size_t>(end - p));
}

void Writer::signed_int(std::int64_t v) {
    char buf[24];
    char* end = buf + sizeof buf;
    // The magnitude of INT64_MIN does not fit an int64, but does fit a uint64.
    const std::uint64_t magnitude = v < 0 ? ~static_cast<std::uint64_t>(v) + 1 : static_cast<std::uint64_t>(v);
    char* p = format_decimal(end, magnitude);
    if (v < 0) *--p = '-';
    if (!first_ && !after_key_) *--p = ',';
    first_ = false;
    after_key_ = false;
    out_.append(p, static_cast<std::size_t>(end - p));
}

void Writer::floating(double v) {
    separate();
    if (!std::isfinite(v)) {  // JSON has no infinities; they cannot come from a parsed document
        out_ += "null";
        return;
    }
    const std::string text = double_text(v, FloatForm::Shortest);
    out_ += text;
    // Keep a float a float on the way back in: 3.0 stays "3.0", not "3".
    if (text.find_first_of(".eE") == std::string::npos) out_ += ".0";
}

void Writer::boolean(bool v) {
    separate();
    out_ += v ? "true" : "false";
}

void Writer::null() {
    separate();
    out_ += "null";
}

void Writer::raw(std::string_view json) {
    separate();
    out_ += json;
}

void write_string_value(const void* p, Writer& w) { w.string(*static_cast<const std::string*>(p)); }
void write_u64_value(const void* p, Writer& w) { w.unsigned_int(*static_cast<const std::uint64_t*>(p)); }
void write_u16_value(const void* p, Writer& w) { w.unsigned_int(*static_cast<const std::uint16_t*>(p)); }
void write_i64_value(const void* p, Writer& w) { w.signed_int(*static_cast<const std::int64_t*>(p)); }
void write_bool_value(const void* p, Writer& w) { w.boolean(*static_cast<const bool*>(p)); }
void write_null_value(Writer& w) { w.null(); }

void write_text_column_value(const void* p, Writer& w) {
    const auto& column = *static_cast<const TextColumn*>(p);
    w.begin_array();
    for (std::size_t i = 0; i < column.size(); ++i) w.string(column[i]);
    w.end_array();
}

void write_number_column_value(const void* p, Writer& w) {
    const auto& column = static_cast<const NumberColumn*>(p)->values;
    w.begin_array();
    for (double v : column) {
        if (std::isnan(v)) {
            w.null();
        } else if (v >= 0.0 && v < 9007199254740992.0 && v == std::floor(v)) {
            w.unsigned_int(static_cast<std::uint64_t>(v));  // counters and nanoseconds stay integers
        } else {
            w.floating(v);
        }
    }
    w.end_array();
}

namespace {
// Collects the small pieces of one record or array in a stack buffer and hands them to
// the writer in large appends: most values are a few bytes, and one string append per
// piece would cost more than formatting it.
class Stage {
public:
    explicit Stage(Writer& w) : w_(w) {}
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;
    ~Stage() { flush(); }

    static constexpr std::size_t MAX_PIECE = 64;

    // Room for `n` <= MAX_PIECE bytes at the returned cursor; `commit` takes the new end.
    char* room(std::size_t n) {
        if (static_cast<std::size_t>(buf_ + sizeof buf_ - p_) < n) flush();
        return p_;
    }
    void commit(char* end) { p_ = end; }
    void flush() {
        if (p_ == buf_) return;
        w_.splice(std::string_view(buf_, static_cast<std::size_t>(p_ - buf_)));
        p_ = buf_;
    }

private:
    Writer& w_;
    char buf_[4096];
    char* p_ = buf_;
};

// Needs 20 bytes of room at p. The digits are formatted into a scratch buffer and moved
// with one fixed-size copy, which compiles to a few register moves.
char* put_unsigned(char* p, std::uint64_t v) {
    char scratch[40];
    const char* first = format_decimal(scratch + 20, v);
    std::memcpy(p, first, 20);
    return p + (scratch + 20 - first);
}

char* put_signed(char* p, std::int64_t v) {
    if (v < 0) *p++ = '-';
    return put_unsigned(p, v < 0 ? ~static_cast<std::uint64_t>(v) + 1 : static_cast<std::uint64_t>(v));
}

char* put_bool(char* p, bool v) {
    std::memcpy(p, v ? "true" : "false", v ? 4 : 5);
    return p + (v ? 4 : 5);
}

// An array of `count` scalars; `put` writes value(i) (at most 20 bytes) and returns its end.
template <class Value, class Put>
void write_scalars(std::size_t count, Writer& w, Value value, Put put) {
    w.begin_array();
    {
        Stage st(w);
        for (std::size_t i = 0; i < count; ++i) {
            char* p = st.room(24);
            if (i) *p++ = ',';
            st.commit(put(p, value(i)));
        }
    }
    w.end_array();
}

bool plain_text(std::string_view s) {
    for (char c : s) {
        if (NEEDS_ESCAPE[static_cast<unsigned char>(c)]) return false;
    }
    return true;
}
}  // namespace

void Writer::splice(std::string_view bytes) {
    if (bytes.empty()) return;
    out_ += bytes;
    first_ = false;
    after_key_ = false;
}

void write_u64_array(const std::uint64_t* values, std::size_t count, Writer& w) {
    write_scalars(count, w, [values](std::size_t i) { return values[i]; }, put_unsigned);
}

void write_i64_array(const std::int64_t* values, std::size_t count, Writer& w) {
    write_scalars(count, w, [values](std::size_t i) { return values[i]; }, put_signed);
}

void write_bool_vector_value(const void* p, Writer& w) {
    const auto& bits = *static_cast<const std::vector<bool>*>(p);
    write_scalars(bits.size(), w, [&bits](std::size_t i) { return static_cast<bool>(bits[i]); }, put_bool);
}

void write_array_value(const TypeDesc& elem, const void* begin, std::size_t count, std::size_t stride,
                       Writer& w) {
    w.begin_array();
    const auto* p = static_cast<const char*>(begin);
    for (std::size_t i = 0; i < count; ++i) elem.write(p + i * stride, w);
    w.end_array();
}

void write_record_value(const RecordDesc& rec, const void* obj, Writer& w) {
    w.begin_object();
    Stage st(w);
    bool first = true;
    // `"name":` with its separator, staged.
    auto stage_key = [&](std::string_view name) {
        char* p = st.room(name.size() + 4);
        if (!first) *p++ = ',';
        *p++ = '"';
        copy_short(p, name.data(), name.size());
        p += name.size();
        *p++ = '"';
        *p++ = ':';
        st.commit(p);
        first = false;
    };
    // Scalars of the common types go through the stage; anything else is written by its
    // own writer after the stage is handed over.
    auto member = [&](std::string_view name, const TypeDesc& type, const void* slot) {
        if (name.size() <= Stage::MAX_PIECE - 4) {
            if (&type == &type_of<std::uint64_t>()) {
                stage_key(name);
                st.commit(put_unsigned(st.room(20), *static_cast<const std::uint64_t*>(slot)));
                return;
            }
            if (&type == &type_of<bool>()) {
                stage_key(name);
                st.commit(put_bool(st.room(5), *static_cast<const bool*>(slot)));
                return;
            }
            if (&type == &type_of<std::string>()) {
                const auto& s = *static_cast<const std::string*>(slot);
                if (s.size() <= Stage::MAX_PIECE - 2 && plain_text(s)) {
                    stage_key(name);
                    char* p = st.room(s.size() + 2);
                    *p++ = '"';
                    copy_short(p, s.data(), s.size());
                    p += s.size();
                    *p++ = '"';
                    st.commit(p);
                    return;
                }
            }
        }
        st.flush();
        w.key(name);
        type.write(slot, w);
        first = false;
    };
    const Columns* cols = rec.ccolumns ? rec.ccolumns(obj) : nullptr;
    auto column = [&](const std::pair<std::string, std::string>& col) {
        st.flush();
        w.key(col.first);
        w.raw(col.second);
        first = false;
    };
    std::size_t c = 0;  // columns are kept sorted by name, so one merge pass suffices
    for (std::uint8_t index : rec.sorted) {
        const Field& f = rec.fields[index];
        if (cols) {
            for (; c < cols->size() && (*cols)[c].first < f.name; ++c) column((*cols)[c]);
        }
        const void* slot = f.cslot(obj);
        if (f.type->present && !f.type->present(slot)) continue;
        member(f.name, *f.type, slot);
    }
    if (cols) {
        for (; c < cols->size(); ++c) column((*cols)[c]);
    }
    st.flush();
    w.end_object();
}

}  // namespace brenvik::json
