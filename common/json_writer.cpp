#include "json_writer.hpp"

#include "float_chars.hpp"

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
    for (std::size_t i = 0; i < s.size(); ++i) {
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

void Writer::plain_key(std::string_view k) {
    // Separator, quotes and colon go out with the name in one append.
    char buf[72];
    if (k.size() > sizeof buf - 4) {
        key(k);
        return;
    }
    char* p = buf;
    if (!first_ && !after_key_) *p++ = ',';
    *p++ = '"';
    std::memcpy(p, k.data(), k.size());
    p += k.size();
    *p++ = '"';
    *p++ = ':';
    out_.append(buf, static_cast<std::size_t>(p - buf));
    first_ = false;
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

void write_bool_vector_value(const void* p, Writer& w) {
    w.begin_array();
    for (bool b : *static_cast<const std::vector<bool>*>(p)) w.boolean(b);
    w.end_array();
}

namespace {
void write_any(const boost::json::value& v, Writer& w) {
    switch (v.kind()) {
    case boost::json::kind::null: w.null(); break;
    case boost::json::kind::bool_: w.boolean(v.get_bool()); break;
    case boost::json::kind::int64: w.signed_int(v.get_int64()); break;
    case boost::json::kind::uint64: w.unsigned_int(v.get_uint64()); break;
    case boost::json::kind::double_: w.floating(v.get_double()); break;
    case boost::json::kind::string: w.string(v.get_string()); break;
    case boost::json::kind::array:
        w.begin_array();
        for (const auto& e : v.get_array()) write_any(e, w);
        w.end_array();
        break;
    case boost::json::kind::object: {
        // Nested objects follow the same sorted-key rule as records.
        const auto& obj = v.get_object();
        std::vector<const boost::json::key_value_pair*> members;
        members.reserve(obj.size());
        for (const auto& kv : obj) members.push_back(&kv);
        std::sort(members.begin(), members.end(),
                  [](auto* a, auto* b) { return a->key() < b->key(); });
        w.begin_object();
        for (auto* kv : members) {
            w.key(kv->key());
            write_any(kv->value(), w);
        }
        w.end_object();
        break;
    }
    }
}
}  // namespace

void write_any_value(const void* p, Writer& w) { write_any(*static_cast<const boost::json::value*>(p), w); }

void write_array_value(const TypeDesc& elem, const void* begin, std::size_t count, std::size_t stride,
                       Writer& w) {
    w.begin_array();
    const auto* p = static_cast<const char*>(begin);
    for (std::size_t i = 0; i < count; ++i) elem.write(p + i * stride, w);
    w.end_array();
}

void write_record_value(const RecordDesc& rec, const void* obj, Writer& w) {
    w.begin_object();
    const Columns* cols = rec.ccolumns ? rec.ccolumns(obj) : nullptr;
    std::size_t c = 0;  // columns are kept sorted by name, so one merge pass suffices
    for (std::uint8_t index : rec.sorted) {
        const Field& f = rec.fields[index];
        if (cols) {
            for (; c < cols->size() && (*cols)[c].first < f.name; ++c) {
                w.key((*cols)[c].first);
                write_any((*cols)[c].second, w);
            }
        }
        const void* slot = f.cslot(obj);
        if (f.type->present && !f.type->present(slot)) continue;
        w.plain_key(f.name);
        f.type->write(slot, w);
    }
    if (cols) {
        for (; c < cols->size(); ++c) {
            w.key((*cols)[c].first);
            write_any((*cols)[c].second, w);
        }
    }
    w.end_object();
}

}  // namespace brenvik::json
