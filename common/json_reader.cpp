#include "common/json_reader.hpp"

#include "common/float_chars.hpp"
#include "common/json_lexer.hpp"
#include "common/json_scanner.hpp"
#include "common/text.hpp"

#include <algorithm>
#include <limits>
#include <type_traits>
#include <vector>

namespace brenvik::json {
namespace {

// "floating point `1.5`": shortest round-trip text in fixed notation, always with a point.
std::string float_text(double d) {
    std::string s = double_text(d, FloatForm::Fixed);
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

// What a number was, as type errors say it: the kind, "integer" or "floating point", and
// the value quoted, " `-3`" or " `1.5`".
std::string_view number_kind(const Number& n) { return n.kind == Number::Kind::Float ? "floating point" : "integer"; }

std::string number_quote(const Number& n) {
    const std::string text = n.kind == Number::Kind::Unsigned   ? std::to_string(n.u)
                             : n.kind == Number::Kind::Negative ? std::to_string(n.i)
                                                                : float_text(n.d);
    return std::string(" `").append(text).append("`");
}

std::string expected_names(const RecordDesc& rec) {
    const auto& f = rec.fields;
    auto tick = [](std::string_view n) {
        std::string s = "`";
        s += n;
        s += '`';
        return s;
    };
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

// The index of the field called `name`, or the field count when there is none. Members
// mostly come in table order, so the search starts at `next` and wraps around.
std::size_t find_field(const RecordDesc& rec, std::string_view name, std::size_t next) {
    const std::size_t count = rec.fields.size();
    for (std::size_t k = 0, i = next; k < count; ++k, i = i + 1 == count ? 0 : i + 1) {
        if (rec.fields[i].name == name) return i;
    }
    return count;
}

// A strict recursive-descent reader that writes straight into described storage.
class TypedReader {
public:
    explicit TypedReader(std::string_view text) : lex_(text) {}

    bool document(const TypeDesc& type, void* slot) {
        if (!value(type, slot)) return false;
        lex_.skip_ws();
        if (!lex_.at_end()) return lex_.fail_at(lex_.pos(), "trailing characters");
        return true;
    }

    std::string message() const {
        std::string m = lex_.message();
        if (in_secret_) m.erase(quote_at_, quote_size_);
        return m;
    }

private:
    Lexer lex_;
    // Where the failure's message quotes the wrong value, and whether that value lies inside
    // a secret member (see Secrecy), which leaves the quote out. Worked out only once a read
    // has failed, so that reading costs nothing more.
    std::size_t quote_at_ = 0;
    std::size_t quote_size_ = 0;
    bool in_secret_ = false;

    // "invalid type: integer `5`, expected a string" from `what` ("invalid type: integer"),
    // `quote` (" `5`") and the expected type. The failure paths stay out of line, which
    // keeps value() small: it runs for every member read.
    [[gnu::cold, gnu::noinline]] bool fail_type(const char* at, std::string_view what, const std::string& quote,
                                                const TypeDesc& expected) {
        quote_at_ = what.size();
        quote_size_ = quote.size();
        return lex_.fail_at(at, std::string(what) + quote + ", expected " + std::string(expecting_of(expected)));
    }
    bool fail_type(const char* at, std::string_view what, const TypeDesc& expected) {
        return fail_type(at, what, std::string(), expected);
    }

    bool value(const TypeDesc& type, void* slot) {
        lex_.skip_ws();
        if (lex_.at_end()) return lex_.fail_eof();
        const char c = lex_.peek();
        switch (type.kind) {
        case Kind::Optional: return optional(type, slot);
        case Kind::String: {
            if (c != '"') break;
            std::string_view s;
            if (!lex_.string(s)) return false;
            type.set_string(slot, s);
            return true;
        }
        case Kind::Unsigned:
        case Kind::Signed: {
            std::uint64_t u;
            if (digits::is_digit(c) && lex_.plain_integer(u)) {
                if (&type == &type_of<std::uint64_t>()) {
                    *static_cast<std::uint64_t*>(slot) = u;
                    return true;
                }
                return integer(type, slot, Number{.kind = Number::Kind::Unsigned, .u = u});
            }
            if (c != '-' && !digits::is_digit(c)) break;
            Number n;
            if (!lex_.number(n)) return false;
            return integer(type, slot, n);
        }
        case Kind::Bool:
            if (c == 't' || c == 'f') {
                if (!lex_.literal(c == 't' ? "true" : "false")) return false;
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
            return fail_type(lex_.last(), "invalid value: integer", number_quote(n), type);
        case Number::Kind::Negative:
            if (type.kind == Kind::Signed) {
                type.set_signed(slot, n.i);
                return true;
            }
            return fail_type(lex_.last(), "invalid value: integer", number_quote(n), type);
        case Number::Kind::Float: break;
        }
        return fail_type(lex_.last(), "invalid type: floating point", number_quote(n), type);
    }

    // A null disengages the nearest optional that cannot hold it; any other value engages
    // every level and is read into the innermost one.
    bool optional(const TypeDesc& type, void* slot) {
        const TypeDesc* t = &type;
        if (lex_.peek() == 'n') {
            while (t->inner->kind == Kind::Optional) {
                slot = t->emplace(slot);
                t = t->inner;
            }
            if (!lex_.literal("null")) return false;
            t->reset(slot);
            return true;
        }
        while (t->kind == Kind::Optional) {
            slot = t->emplace(slot);
            t = t->inner;
        }
        return value(*t, slot);
    }

    // The value at the cursor does not fit `expected`: read it to say what it was.
    [[gnu::cold, gnu::noinline]] bool wrong_type(const TypeDesc& expected) {
        const char c = lex_.peek();
        if (c == '{') return fail_type(lex_.pos(), "invalid type: map", expected);
        if (c == '[') return fail_type(lex_.pos(), "invalid type: sequence", expected);
        if (c == '"') {
            std::string_view s;
            if (!lex_.string(s)) return false;
            return fail_type(lex_.last(), "invalid type: string", " " + quote_debug(s), expected);
        }
        if (c == '-' || digits::is_digit(c)) {
            Number n;
            if (!lex_.number(n)) return false;
            return fail_type(lex_.last(), "invalid type: " + std::string(number_kind(n)), number_quote(n), expected);
        }
        if (c == 't' || c == 'f') {
            if (!lex_.literal(c == 't' ? "true" : "false")) return false;
            return fail_type(lex_.last(), "invalid type: boolean", c == 't' ? " `true`" : " `false`", expected);
        }
        if (c == 'n') {
            if (!lex_.literal("null")) return false;
            return fail_type(lex_.last(), "invalid type: null", expected);
        }
        return lex_.fail_at(lex_.pos(), "expected value");
    }

    bool array(const TypeDesc& type, void* slot) {
        type.reset(slot);
        char saved;
        bool empty;
        if (!lex_.open_array(saved, empty)) return false;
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
            for (bool more = true; ok && more;) ok = value(elem, type.emplace(slot)) && lex_.next_or_close(']', more);
        }
        if (!ok) return false;
        lex_.leave(saved);
        return true;
    }

    // Kept out of line: the loops are long, and inlined they would weigh on value().
    template <class T>
    [[gnu::noinline]] bool integers(std::vector<T>& out, const TypeDesc& elem) {
        for (bool more = true; more;) {
            lex_.skip_ws_if_any();
            std::uint64_t u;
            if (!lex_.at_end() && digits::is_digit(lex_.peek()) && lex_.plain_integer(u)) {
                if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                    return integer(elem, &out.emplace_back(), Number{.kind = Number::Kind::Unsigned, .u = u});
                out.push_back(static_cast<T>(u));
            } else if (!lex_.at_end() && (digits::is_digit(lex_.peek()) || lex_.peek() == '-')) {
                Number n;
                if (!lex_.number(n)) return false;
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
            if (!lex_.separator(']', more)) return false;
        }
        return true;
    }

    // Steps through the array at the cursor, calling `element` at the start of each element.
    template <class Element>
    bool each_element(Element&& element) {
        char saved;
        bool empty;
        if (!lex_.open_array(saved, empty)) return false;
        if (empty) return true;
        for (bool more = true; more;) {
            lex_.skip_ws_if_any();
            if (lex_.at_end()) return lex_.fail_eof();
            if (!element() || !lex_.separator(']', more)) return false;
        }
        lex_.leave(saved);
        return true;
    }

    [[gnu::noinline]] bool number_column(std::vector<double>& out) {
        out.clear();
        if (lex_.peek() != '[') return skip_value(lex_);  // not a column: no rows
        return each_element([&] {
            std::uint64_t u;
            const char c = lex_.peek();
            if (digits::is_digit(c) && lex_.plain_integer(u)) {
                out.push_back(static_cast<double>(u));
            } else if (digits::is_digit(c) || c == '-') {
                Number n;
                if (!lex_.number(n)) return false;
                out.push_back(n.kind == Number::Kind::Unsigned   ? static_cast<double>(n.u)
                              : n.kind == Number::Kind::Negative ? static_cast<double>(n.i)
                                                                 : n.d);
            } else {
                if (!skip_value(lex_)) return false;
                out.push_back(std::numeric_limits<double>::quiet_NaN());
            }
            return true;
        });
    }

    [[gnu::noinline]] bool text_column(TextColumn& out) {
        out.clear();
        return each_element([&] {
            if (lex_.peek() != '"') return wrong_type(type_of<std::string>());
            std::string_view s;
            if (!lex_.string(s)) return false;
            out.push_back(s);
            return true;
        });
    }

    [[gnu::noinline]] bool flags(std::vector<bool>& out, const TypeDesc& elem) {
        for (bool more = true; more;) {
            lex_.skip_ws_if_any();
            if (lex_.skip_word("false")) {
                out.push_back(false);
            } else if (lex_.skip_word("true")) {
                out.push_back(true);
            } else {
                out.push_back(false);
                if (!value(elem, &out)) return false;
            }
            if (!lex_.separator(']', more)) return false;
        }
        return true;
    }

    bool object(const RecordDesc& rec, void* slot) {
        char saved;
        if (!lex_.enter('{', saved)) return false;
        const std::size_t count = rec.fields.size();
        FieldSet seen = 0;
        std::size_t next = 0;         // the field after the last one read, in table order
        const std::span<const std::uint8_t> by_name = rec.sorted;
        std::size_t next_sorted = 0;  // the same in byte order of the names (by_name)
        lex_.skip_ws();
        if (lex_.at('}')) {
            lex_.step();
        } else {
            for (bool more = true; more;) {
                lex_.skip_ws();
                std::string_view name;
                const char* key_end = nullptr;
                std::size_t found = count;
                // Services write their members in a fixed order, ours or sorted by name:
                // when the name in the input is byte for byte the next field's in either
                // order, it is that field (our names need no escapes).
                if (next < count && lex_.expected_key(rec.fields[next].name)) {
                    found = next;
                    if (next_sorted < by_name.size() && by_name[next_sorted] == found) ++next_sorted;
                } else if (next_sorted < by_name.size() && lex_.expected_key(rec.fields[by_name[next_sorted]].name)) {
                    found = by_name[next_sorted++];
                }
                if (found < count) {
                    name = rec.fields[found].name;
                    key_end = lex_.last();
                    if (!lex_.colon()) return false;
                } else if (!lex_.key(name, key_end)) {
                    return false;
                } else {
                    found = find_field(rec, name, next);
                    next_sorted = static_cast<std::size_t>(std::find(by_name.begin(), by_name.end(), found) -
                                                           by_name.begin()) + 1;
                }
                if (found < count) {
                    if (seen >> found & 1U) return lex_.fail_at(key_end, "duplicate field `" + std::string(name) + "`");
                    seen |= FieldSet{1} << found;
                    next = found + 1 == count ? 0 : found + 1;
                    const Field& fd = rec.fields[found];
                    if (!value(*fd.type, fd.slot(slot))) {
                        if (fd.secrecy == Secrecy::Secret) in_secret_ = true;
                        return false;
                    }
                } else if (rec.unknown == Unknown::Reject) {
                    return lex_.fail_at(key_end, "unknown field `" + std::string(name) + "`, " + expected_names(rec));
                } else if (rec.unknown == Unknown::Collect) {
                    if (!read_value_column(lex_, *rec.columns(slot), std::string(name))) return false;
                } else if (!skip_value(lex_)) {
                    return false;
                }
                if (!lex_.separator('}', more)) return false;
            }
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (rec.fields[i].need == Need::Required && !(seen >> i & 1U))
                return lex_.fail_at(lex_.last(), "missing field `" + std::string(rec.fields[i].name) + "`");
        }
        lex_.leave(saved);
        return true;
    }
};

}  // namespace

std::string read_into(const TypeDesc& type, void* target, std::string_view text) {
    TypedReader reader(text);
    if (reader.document(type, target)) return {};
    return reader.message();
}

}  // namespace brenvik::json
