#include "json_writer.hpp"

#include "float_chars.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace brenvik::json {

void append_escaped(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;  // start of the pending stretch that needs no escape
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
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
    separate();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void Writer::signed_int(std::int64_t v) {
    separate();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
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
        w.key(f.name);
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
