#include "json_reader.hpp"

#include "float_chars.hpp"
#include "text.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace brenvik::json {
namespace {

namespace bj = boost::json;

// "floating point `1.5`": shortest round-trip text in fixed notation, always with a point.
std::string float_text(double d) {
    std::string s = double_text(d, FloatForm::Fixed);
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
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

// Where the next value goes.
enum class Dest : std::uint8_t {
    Typed,   // a described slot
    Skip,    // an ignored member
    Column,  // a value column of the record on top of the stack
};

struct Target {
    Dest dest = Dest::Typed;
    const TypeDesc* type = nullptr;
    void* slot = nullptr;
};

enum class FrameKind : std::uint8_t { Record, Array, Skip, Any };

struct Frame {
    FrameKind kind;
    const TypeDesc* type = nullptr;  // Record: record type; Array: array type
    void* slot = nullptr;
    std::uint64_t seen = 0;          // Record: fields already given (tables hold at most 64)
    std::size_t next = 0;            // Record: the field expected next when keys come in table order
    std::size_t depth = 0;           // Skip / Any: nesting below this frame's container
    Target after;                    // Any: where the finished value goes
    std::string column;              // Any into a column: its name
};

class Handler {
public:
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    Handler(const TypeDesc& root, void* slot) : pending_{Dest::Typed, &root, slot} {}

    std::string error;
    // Added to the parser's offset so an error points at the last character of the
    // offending token: numbers are reported one past their end, literals at their start.
    std::ptrdiff_t token_adjust = 0;
    std::vector<char> containers;  // '{' and '[' currently open, for EOF messages
    bool in_string = false;

    bool on_document_begin(bj::error_code&) { return true; }
    bool on_document_end(bj::error_code&) { return true; }
    bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
    bool on_comment(bj::string_view, bj::error_code&) { return true; }

    bool on_object_begin(bj::error_code& ec) {
        token_adjust = 0;
        containers.push_back('{');
        if (in_container_value()) return any_begin();
        Target t = take_target();
        if (t.dest == Dest::Skip) return push_skip();
        if (t.dest == Dest::Column) return push_any(t);
        if (!unwrap(t, false, ec)) return false;
        if (t.type->kind == Kind::Any) return push_any(t);
        if (t.type->kind != Kind::Record) return fail(ec, "invalid type: map", t.type);
        stack_.push_back(Frame{.kind = FrameKind::Record, .type = t.type, .slot = t.slot});
        return true;
    }

    bool on_object_end(std::size_t n, bj::error_code& ec) {
        token_adjust = 0;
        containers.pop_back();
        if (in_container_value()) return any_end(true, n);
        const Frame& f = stack_.back();
        const RecordDesc& rec = *f.type->record;
        for (std::size_t i = 0; i < rec.fields.size(); ++i) {
            if (rec.fields[i].need == Need::Required && !(f.seen >> i & 1U)) {
                error = "missing field `" + std::string(rec.fields[i].name) + "`";
                ec = bj::error::test_failure;
                return false;
            }
        }
        stack_.pop_back();
        return true;
    }

    bool on_array_begin(bj::error_code& ec) {
        token_adjust = 0;
        containers.push_back('[');
        if (in_container_value()) return any_begin();
        Target t = take_target();
        if (t.dest == Dest::Skip) return push_skip();
        if (t.dest == Dest::Column) return push_any(t);
        if (!unwrap(t, false, ec)) return false;
        if (t.type->kind == Kind::Any) return push_any(t);
        if (t.type->kind != Kind::Array) return fail(ec, "invalid type: sequence", t.type);
        t.type->reset(t.slot);
        stack_.push_back(Frame{.kind = FrameKind::Array, .type = t.type, .slot = t.slot});
        return true;
    }

    bool on_array_end(std::size_t n, bj::error_code&) {
        containers.pop_back();
        if (in_container_value()) return any_end(false, n);
        stack_.pop_back();
        return true;
    }

    bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
        in_string = true;
        part_.append(s.data(), s.size());
        return true;
    }

    bool on_key(bj::string_view s, std::size_t, bj::error_code& ec) {
        token_adjust = 0;
        in_string = false;
        std::string_view key = joined(s);
        bool ok = key_event(key, ec);
        part_.clear();
        return ok;
    }

    bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
        in_string = true;
        part_.append(s.data(), s.size());
        return true;
    }

    bool on_string(bj::string_view s, std::size_t, bj::error_code& ec) {
        token_adjust = 0;
        in_string = false;
        std::string_view text = joined(s);
        bool ok = scalar(ec, [&](Target& t) -> bool {
            if (t.type->kind != Kind::String) return fail(ec, "invalid type: string " + quote_debug(text), t.type);
            t.type->set_string(t.slot, text);
            return true;
        }, [&] { return bj::value(bj::string_view(text.data(), text.size())); },
           [&](bj::value_stack& st) { st.push_string(bj::string_view(text.data(), text.size())); });
        part_.clear();
        return ok;
    }

    bool on_number_part(bj::string_view, bj::error_code&) { return true; }

    bool on_int64(std::int64_t v, bj::string_view, bj::error_code& ec) {
        token_adjust = -1;
        return scalar(ec, [&](Target& t) -> bool {
            const TypeDesc& ty = *t.type;
            if (ty.kind == Kind::Signed) {
                ty.set_signed(t.slot, v);
                return true;
            }
            if (ty.kind == Kind::Unsigned) {
                if (v < 0 || static_cast<std::uint64_t>(v) > ty.max_unsigned)
                    return fail(ec, "invalid value: integer `" + std::to_string(v) + "`", t.type);
                ty.set_unsigned(t.slot, static_cast<std::uint64_t>(v));
                return true;
            }
            return fail(ec, "invalid type: integer `" + std::to_string(v) + "`", t.type);
        }, [&] { return bj::value(v); }, [&](bj::value_stack& st) { st.push_int64(v); });
    }

    bool on_uint64(std::uint64_t v, bj::string_view, bj::error_code& ec) {
        token_adjust = -1;
        return scalar(ec, [&](Target& t) -> bool {
            const TypeDesc& ty = *t.type;
            if (ty.kind == Kind::Unsigned && v <= ty.max_unsigned) {
                ty.set_unsigned(t.slot, v);
                return true;
            }
            if (ty.kind == Kind::Unsigned || ty.kind == Kind::Signed)
                return fail(ec, "invalid value: integer `" + std::to_string(v) + "`", t.type);
            return fail(ec, "invalid type: integer `" + std::to_string(v) + "`", t.type);
        }, [&] { return bj::value(v); }, [&](bj::value_stack& st) { st.push_uint64(v); });
    }

    bool on_double(double v, bj::string_view, bj::error_code& ec) {
        token_adjust = -1;
        return scalar(ec, [&](Target& t) -> bool {
            return fail(ec, "invalid type: floating point `" + float_text(v) + "`", t.type);
        }, [&] { return bj::value(v); }, [&](bj::value_stack& st) { st.push_double(v); });
    }

    bool on_bool(bool v, bj::error_code& ec) {
        token_adjust = v ? 3 : 4;
        return scalar(ec, [&](Target& t) -> bool {
            if (t.type->kind != Kind::Bool)
                return fail(ec, std::string("invalid type: boolean `") + (v ? "true" : "false") + "`", t.type);
            t.type->set_bool(t.slot, v);
            return true;
        }, [&] { return bj::value(v); }, [&](bj::value_stack& st) { st.push_bool(v); });
    }

    bool on_null(bj::error_code& ec) {
        token_adjust = 3;
        if (in_container_value()) {
            return any_scalar([](bj::value_stack& st) { st.push_null(); });
        }
        Target t = take_target();
        if (t.dest == Dest::Skip) return true;
        if (t.dest == Dest::Column) return deliver(t, bj::value(nullptr));
        if (!unwrap(t, true, ec)) return false;
        if (t.type == nullptr) return true;  // an optional set to "not given"
        if (t.type->kind == Kind::Any) return deliver(t, bj::value(nullptr));
        return fail(ec, "invalid type: null", t.type);
    }

private:
    std::vector<Frame> stack_;
    Target pending_;       // set by on_key (or the root) for the next value
    bool root_used_ = false;
    std::string part_;     // pieces of a key or string split across callbacks
    bj::value_stack values_;
    std::vector<std::size_t> counts_;  // Any: elements of each open container

    std::string_view joined(bj::string_view s) {
        if (part_.empty()) return {s.data(), s.size()};
        part_.append(s.data(), s.size());
        return part_;
    }

    // True while inside an ignored or collected container, whose events are not typed.
    bool in_container_value() const {
        return !stack_.empty() && (stack_.back().kind == FrameKind::Skip || stack_.back().kind == FrameKind::Any);
    }

    bool fail(bj::error_code& ec, std::string what, const TypeDesc* expected) {
        error = std::move(what) + ", expected " + std::string(expecting_of(*expected));
        ec = bj::error::test_failure;
        return false;
    }

    Target take_target() {
        if (stack_.empty()) {
            root_used_ = true;
            return pending_;
        }
        Frame& f = stack_.back();
        if (f.kind == FrameKind::Array) {
            const TypeDesc* elem = f.type->inner;
            return Target{Dest::Typed, elem, f.type->emplace(f.slot)};
        }
        return pending_;  // Record: set by the key just read
    }

    // Steps through optionals: a null disengages the nearest optional that cannot hold it
    // (type becomes null); any other value engages them.
    bool unwrap(Target& t, bool is_null, bj::error_code&) {
        while (t.type->kind == Kind::Optional) {
            if (is_null && t.type->inner->kind != Kind::Optional) {
                t.type->reset(t.slot);
                t.type = nullptr;
                return true;
            }
            t.slot = t.type->emplace(t.slot);
            t.type = t.type->inner;
        }
        return true;
    }

    bool key_event(std::string_view key, bj::error_code& ec) {
        if (in_container_value()) {
            if (stack_.back().kind == FrameKind::Any) values_.push_key(bj::string_view(key.data(), key.size()));
            return true;
        }
        Frame& f = stack_.back();
        const RecordDesc& rec = *f.type->record;
        const std::size_t count = rec.fields.size();
        // Services write their members in a fixed order, mostly ours: try the field after
        // the last one matched first, then wrap around once.
        for (std::size_t k = 0, i = f.next; k < count; ++k, i = (i + 1 == count ? 0 : i + 1)) {
            const Field& fd = rec.fields[i];
            if (fd.name.size() != key.size() || std::memcmp(fd.name.data(), key.data(), key.size()) != 0) continue;
            if (f.seen >> i & 1U) {
                error = "duplicate field `" + std::string(key) + "`";
                ec = bj::error::test_failure;
                return false;
            }
            f.seen |= std::uint64_t{1} << i;
            f.next = i + 1 == count ? 0 : i + 1;
            pending_ = Target{Dest::Typed, fd.type, fd.slot(f.slot)};
            return true;
        }
        switch (rec.unknown) {
        case Unknown::Ignore: pending_ = Target{Dest::Skip}; return true;
        case Unknown::Reject:
            error = "unknown field `" + std::string(key) + "`, " + expected_names(rec);
            ec = bj::error::test_failure;
            return false;
        case Unknown::Collect:
            pending_ = Target{Dest::Column, nullptr, f.slot};
            column_ = std::string(key);
            return true;
        }
        return true;
    }
    std::string column_;  // name of the value column being read

    template <class Typed, class Make, class Push>
    bool scalar(bj::error_code& ec, Typed typed, Make make, Push push) {
        if (in_container_value()) return any_scalar(push);
        Target t = take_target();
        if (t.dest == Dest::Skip) return true;
        if (t.dest == Dest::Column) return deliver(t, make());
        unwrap(t, false, ec);
        if (t.type->kind == Kind::Any) return deliver(t, make());
        return typed(t);  // a scalar where a record or sequence belongs fails inside `typed`
    }

    bool deliver(const Target& t, bj::value&& v) {
        if (t.dest == Dest::Column) {
            auto* cols = stack_.back().type->record->columns(t.slot);
            auto it = std::lower_bound(cols->begin(), cols->end(), column_,
                                       [](const auto& kv, const std::string& k) { return kv.first < k; });
            if (it != cols->end() && it->first == column_) {
                it->second = std::move(v);  // a repeated column keeps its last value
            } else {
                cols->emplace(it, std::move(column_), std::move(v));
            }
            return true;
        }
        t.type->set_any(t.slot, std::move(v));
        return true;
    }

    bool push_skip() {
        stack_.push_back(Frame{.kind = FrameKind::Skip});
        return true;
    }

    bool push_any(const Target& t) {
        Frame f{.kind = FrameKind::Any};
        f.after = t;
        if (t.dest == Dest::Column) f.column = std::move(column_);
        stack_.push_back(std::move(f));
        values_.reset();
        counts_.assign(1, 0);
        return true;
    }

    bool any_begin() {
        Frame& f = stack_.back();
        ++f.depth;
        if (f.kind == FrameKind::Any) {
            ++counts_.back();
            counts_.push_back(0);
        }
        return true;
    }

    template <class Push>
    bool any_scalar(Push push) {
        if (stack_.back().kind == FrameKind::Any) {
            push(values_);
            ++counts_.back();
        }
        return true;
    }

    bool any_end(bool object, std::size_t) {
        Frame& f = stack_.back();
        if (f.kind == FrameKind::Any) {
            std::size_t n = counts_.back();
            counts_.pop_back();
            object ? values_.push_object(n) : values_.push_array(n);
        }
        if (f.depth > 0) {
            --f.depth;
            return true;
        }
        if (f.kind == FrameKind::Skip) {
            stack_.pop_back();
            return true;
        }
        Target after = f.after;
        column_ = std::move(f.column);
        bj::value v = values_.release();
        stack_.pop_back();
        return deliver(after, std::move(v));
    }
};

// " at line L column C": C is one-based for a character at `index`; at the end of the
// input (`past_end`) it counts the characters of the last line.
std::string location(std::string_view text, std::size_t index, bool past_end = false) {
    std::size_t line = 1;
    std::size_t line_start = 0;
    index = std::min(index, text.size());
    for (std::size_t i = 0; i < index; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    std::size_t column = index - line_start + (past_end ? 0 : 1);
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string syntax_message(const bj::error_code& ec, const Handler& h, std::string_view text, std::size_t at) {
    if (ec == bj::error::incomplete) {
        if (h.in_string) return "EOF while parsing a string";
        if (h.containers.empty()) return "EOF while parsing a value";
        return h.containers.back() == '{' ? "EOF while parsing an object" : "EOF while parsing a list";
    }
    if (ec == bj::error::extra_data) return "trailing characters";
    if (ec == bj::error::too_deep) return "recursion limit exceeded";
    if (ec == bj::error::exponent_overflow) return "number out of range";
    if (ec == bj::error::expected_hex_digit) return "invalid escape";
    if (ec == bj::error::illegal_leading_surrogate || ec == bj::error::illegal_trailing_surrogate)
        return "lone leading surrogate in hex escape";
    if (h.in_string) {
        const char c = at < text.size() ? text[at] : '\0';
        if (static_cast<unsigned char>(c) < 0x20) return "control character (\\u0000-\\u001F) found while parsing a string";
        if (c == '\\') return "invalid escape";
        return "invalid unicode code point";
    }
    const char c = at < text.size() ? text[at] : '\0';
    if (!h.containers.empty() && h.containers.back() == '{') {
        if (c == ':' || c == ',' || c == '}') return "expected value";
        return "expected `:` or `,` or `}`";
    }
    if (!h.containers.empty() && c == ']') return "expected value";
    if (!h.containers.empty()) return "expected `,` or `]`";
    return "expected value";
}

}  // namespace

std::string read_into(const TypeDesc& type, void* target, std::string_view text) {
    bj::parse_options opts;  // strict JSON: no comments, no trailing commas, valid UTF-8
    bj::basic_parser<Handler> parser(opts, type, target);
    bj::error_code ec;
    std::size_t n = parser.write_some(false, text.data(), text.size(), ec);
    Handler& h = parser.handler();
    if (ec) {
        if (!h.error.empty()) {
            auto at = static_cast<std::ptrdiff_t>(n) + h.token_adjust;
            return h.error + location(text, static_cast<std::size_t>(std::max<std::ptrdiff_t>(at, 0)));
        }
        if (ec == bj::error::incomplete) return syntax_message(ec, h, text, n) + location(text, text.size(), true);
        return syntax_message(ec, h, text, n) + location(text, n);
    }
    for (std::size_t i = n; i < text.size(); ++i) {
        char c = text[i];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return "trailing characters" + location(text, i);
    }
    return {};
}

}  // namespace brenvik::json
