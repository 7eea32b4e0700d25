#pragma once
// Compact JSON output: no whitespace, object members in the order the caller writes
// them. Records are written from their field tables with members sorted by key.

#include "common/json_schema.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace brenvik::json {

class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}

    void begin_object() { separate(); out_ += '{'; first_ = true; }
    void end_object() { out_ += '}'; first_ = false; }
    void begin_array() { separate(); out_ += '['; first_ = true; }
    void end_array() { out_ += ']'; first_ = false; }
    void key(std::string_view k);
    void string(std::string_view s);
    void unsigned_int(std::uint64_t v);
    void signed_int(std::int64_t v);
    void floating(double v);
    void boolean(bool v);
    void null();
    // Inserts already-encoded JSON text as one value.
    void raw(std::string_view json);
    // Appends encoded members or elements that carry their own separators.
    void splice(std::string_view bytes);

    template <class T>
    void value(const T& v) {
        type_of<T>().write(&v, *this);
    }

    std::string& out() { return out_; }

private:
    void separate() {
        if (!first_ && !after_key_) out_ += ',';
        first_ = false;
        after_key_ = false;
    }
    std::string& out_;
    bool first_ = true;
    bool after_key_ = false;
};

// Appends `s` as a JSON string literal (quotes and escapes) to `out`.
void append_escaped(std::string& out, std::string_view s);

// Compact text of a record or any described value. `size_hint` reserves the output up
// front, so large answers are not copied again as they grow.
template <class T>
std::string to_json(const T& v, std::size_t size_hint = 0) {
    std::string out;
    out.reserve(size_hint);
    Writer w(out);
    w.value(v);
    return out;
}

}  // namespace brenvik::json
