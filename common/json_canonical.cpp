#include "common/json_canonical.hpp"

#include "common/json_lexer.hpp"
#include "common/json_scanner.hpp"
#include "common/short_bytes.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <vector>

namespace brenvik::json {

namespace {

// Left out of a document, a field is left out of its writing too only when it is an
// optional that reading leaves empty; any other absent field is written with its default.
bool omissible(const Field& f) { return f.need == Need::Defaulted && f.type->kind == Kind::Optional; }

// The scalars most answers are made of, read straight off the bytes: each returns the end
// of a value at p written exactly as the writer writes it, or nullptr. Integers are only
// measured, never computed: a run of digits without a leading zero is its own written form,
// and a run as long as the type's limit compares with it digit by digit. What follows the
// digits is left to the caller, which accepts only a separator or a closer there, so a
// fraction or an exponent cannot pass.

const char* integer_digits(const char* p, const char* end, std::string_view limit) {
    const char* q = digits::skip(p, end);
    const auto n = static_cast<std::size_t>(q - p);
    if (n - 1 < limit.size() - 1 && (*p != '0' || n == 1)) return q;  // the common case
    if (n != limit.size() || *p == '0' || std::memcmp(p, limit.data(), n) > 0) return nullptr;
    return q;
}

const char* written_u64(const char* p, const char* end) { return integer_digits(p, end, "18446744073709551615"); }

const char* written_i64(const char* p, const char* end) {
    if (p == end || *p != '-') return integer_digits(p, end, "9223372036854775807");
    ++p;
    if (p != end && *p == '0') return nullptr;  // "-0" is written 0, and "-01" does not read
    return integer_digits(p, end, "9223372036854775808");
}

const char* written_bool(const char* p, const char* end) {
    const auto left = end - p;
    if (left >= 4 && std::memcmp(p, "true", 4) == 0) return p + 4;
    if (left >= 5 && std::memcmp(p, "false", 5) == 0) return p + 5;
    return nullptr;
}

enum class Scalar : std::uint8_t { Other, U64, I64, Bool };

Scalar scalar_of(const TypeDesc& t) {
    if (&t == &type_of<std::uint64_t>()) return Scalar::U64;
    if (&t == &type_of<std::int64_t>()) return Scalar::I64;
    if (t.kind == Kind::Bool) return Scalar::Bool;
    return Scalar::Other;
}

const char* written(Scalar s, const char* p, const char* end) {
    switch (s) {
    case Scalar::U64: return written_u64(p, end);
    case Scalar::I64: return written_i64(p, end);
    case Scalar::Bool: return written_bool(p, end);
    case Scalar::Other: break;
    }
    return nullptr;
}

// The elements of an array of one of those scalars, from the first one at p: the end of the
// array (past its ']') or nullptr, with the element count in n.
template <const char* (*Written)(const char*, const char*)>
const char* scalar_elements(const char* p, const char* end, std::size_t& n) {
    for (;;) {
        p = Written(p, end);
        if (!p || p == end) return nullptr;
        ++n;
        const char c = *p++;
        if (c == ']') return p;
        if (c != ',') return nullptr;
    }
}

// Whether `"name":` stands at p.
bool at_member(const char* p, const char* end, std::string_view name) {
    const std::size_t n = name.size();
    return static_cast<std::size_t>(end - p) > n + 2 && p[0] == '"' && p[n + 1] == '"' && p[n + 2] == ':' &&
           equal_short(p + 1, name.data(), n);
}

// The bytes of a chunk that end a run of printable ASCII in a string: those a string
// cannot hold as they are, and anything from 0x80 on. Only the first is read.
std::uint64_t string_stops(std::uint64_t x) { return digits::string_specials(x) | (x & 0x8080808080808080ULL); }

// The end of the string at p (at its quote) when it is printable ASCII without escapes, the
// usual case; nullptr for any other string, which the lexer then reads. Eight bytes at a
// time where the machine's byte order allows it, as the lexer reads digits.
const char* ascii_string(const char* p, const char* end) {
    if (p == end || *p != '"') return nullptr;
    const char* q = p + 1;
    if constexpr (digits::SWAR) {
        for (; end - q >= 8; q += 8) {
            if (const std::uint64_t stops = string_stops(digits::load8(q))) {
                q += std::countr_zero(stops) / 8;
                return *q == '"' ? q + 1 : nullptr;
            }
        }
    }
    for (; q != end; ++q) {
        const auto c = static_cast<unsigned char>(*q);
        if (c == '"') return q + 1;
        if (c < 0x20 || c >= 0x80 || c == '\\') return nullptr;
    }
    return nullptr;
}

// Accepts a subset of what TypedReader accepts: every container is entered through the
// same Lexer (so nesting counts alike), every value is checked at least as strictly as the
// reader checks it, and members must come strictly sorted, which leaves no room for a
// duplicate. Any doubt is a refusal.
class CanonicalScan {
public:
    CanonicalScan(std::string_view text, std::span<Capture> captures) : lex_(text), captures_(captures) {}

    std::optional<std::string_view> document(const TypeDesc& type) {
        lex_.skip_ws();
        const char* start = lex_.pos();
        if (!value(type)) return std::nullopt;
        const char* end = lex_.pos();
        lex_.skip_ws();
        if (!lex_.at_end()) return std::nullopt;
        return std::string_view(start, static_cast<std::size_t>(end - start));
    }

private:
    // One member of a record as it was scanned: its name, the field it was (or the field
    // count, for a value column) and where the walk through the sorted fields stood after it.
    struct Member {
        std::string_view name;
        std::size_t found;
        std::size_t next;
    };
    // The members of the last record of a kind. The records of an answer's list mostly have
    // the same members in the same order, so each name is first compared with the one in
    // its place there: while every name so far was the same, each check the first record
    // passed holds again, and only the values are left to scan.
    struct Shape {
        const RecordDesc* record = nullptr;
        bool busy = false;  // a record of this kind is being scanned (no kind nests in itself)
        std::vector<Member> last;
        std::vector<Member> current;
    };

    Lexer lex_;
    std::span<Capture> captures_;
    std::size_t elements_ = 0;  // of the array scanned last
    std::array<Shape, 4> shapes_;

    Shape* shape_of(const RecordDesc& rec) {
        for (Shape& s : shapes_) {
            if (s.record == &rec) return s.busy ? nullptr : &s;
            if (!s.record) {
                s.record = &rec;
                return &s;
            }
        }
        return nullptr;  // more kinds than places: scanned without a shape
    }

    bool step_over(char c) {
        if (!lex_.at(c)) return false;
        lex_.step();
        return true;
    }

    bool value(const TypeDesc& type) {
        if (lex_.at_end()) return false;
        if (const Scalar s = scalar_of(type); s != Scalar::Other) return scalar(s);
        switch (type.kind) {
        case Kind::String: return plain_string();
        case Kind::Unsigned: return narrow_unsigned(type.max_unsigned);
        case Kind::Signed: return false;  // only i64 exists, a Scalar
        case Kind::Bool: return false;    // a Scalar
        case Kind::Record: return lex_.at('{') && record(*type.record);
        case Kind::Array: return lex_.at('[') && array(type);
        case Kind::Optional: return optional(type);
        case Kind::NumberColumn:
        case Kind::TextColumn: return false;  // read leniently, so not worth proving
        }
        return false;
    }

    bool scalar(Scalar s) {
        const char* q = written(s, lex_.pos(), lex_.end());
        if (!q) return false;
        lex_.skip_to(q);
        return true;
    }

    // Escapes are written again in the writer's own way, so only text without them passes.
    bool plain_string() {
        std::string_view s;
        return lex_.at('"') && lex_.string(s) && !lex_.was_escaped(s);
    }

    // Unsigned types narrower than 64 bits, read as the reader reads them.
    bool narrow_unsigned(std::uint64_t max) {
        if (!digits::is_digit(lex_.peek())) return false;
        std::uint64_t u;
        return lex_.plain_integer(u) && u <= max;
    }

    // A null is written back only by a member that can hold it (missing / null / value);
    // a plain optional reads it as absent and leaves the member out.
    bool optional(const TypeDesc& type) {
        if (lex_.at('n')) {
            return type.inner->kind == Kind::Optional && type.inner->inner->kind != Kind::Optional &&
                   lex_.skip_word("null");
        }
        return value(*type.inner);
    }

    bool array(const TypeDesc& type) {
        const TypeDesc& elem = *type.inner;
        if (elem.kind == Kind::Optional) return false;  // an empty element has no written form
        char saved;
        if (!lex_.enter('[', saved)) return false;
        std::size_t n = 0;
        if (!step_over(']')) {
            if (const Scalar s = scalar_of(elem); s != Scalar::Other) {
                // Columns of integers and flags: one loop over the bytes.
                const char* p = lex_.pos();
                const char* end = lex_.end();
                p = s == Scalar::U64   ? scalar_elements<&written_u64>(p, end, n)
                    : s == Scalar::I64 ? scalar_elements<&written_i64>(p, end, n)
                                       : scalar_elements<&written_bool>(p, end, n);
                if (!p) return false;
                lex_.skip_to(p);
            } else {
                do {
                    if (!value(elem)) return false;
                    ++n;
                } while (step_over(','));
                if (!step_over(']')) return false;
            }
        }
        lex_.leave(saved);
        elements_ = n;
        return true;
    }

    bool record(const RecordDesc& rec) {
        char saved;
        if (!lex_.enter('{', saved)) return false;
        const auto& fields = rec.fields;
        const std::span<const std::uint8_t> order = rec.sorted;
        FieldSet watched = 0;
        for (const Capture& c : captures_) {
            if (c.record == &rec && c.field < fields.size()) watched |= FieldSet{1} << c.field;
        }
        // Most members are the next field's name followed by a scalar or a plain string:
        // those are read here with the cursor in p, the lexer's own only for the rest.
        const char* p = lex_.pos();
        const char* const end = lex_.end();
        std::size_t next = 0;  // in `order`: the first field not yet passed
        std::string_view previous;
        Shape* shape = shape_of(rec);
        bool on_shape = shape != nullptr;  // every member so far as in the last record
        if (shape) {
            shape->busy = true;
            shape->current.clear();
        }
        if (p != end && *p == '}') {
            ++p;
        } else {
            for (;;) {
                std::size_t found = fields.size();  // a value column unless a field is found
                std::string_view name;
                const std::size_t k = on_shape ? shape->current.size() : 0;
                if (on_shape && k < shape->last.size() && at_member(p, end, shape->last[k].name)) {
                    const Member& m = shape->last[k];
                    name = m.name;
                    found = m.found;
                    next = m.next;
                    p += name.size() + 3;
                } else if (on_shape = false; next < order.size() && at_member(p, end, fields[order[next]].name)) {
                    found = order[next++];
                    name = fields[found].name;
                    p += name.size() + 3;
                } else {
                    if (const char* q = ascii_string(p, end)) {
                        name = std::string_view(p + 1, static_cast<std::size_t>(q - p - 2));
                        p = q;
                    } else {
                        lex_.skip_to(p);
                        if (!lex_.at('"') || !lex_.string(name) || lex_.was_escaped(name)) return false;
                        p = lex_.pos();
                    }
                    // Fields sorted before this name were left out, which only an empty
                    // optional may be.
                    int order_of_next = 1;  // of the next field's name against this one
                    for (; next < order.size() && (order_of_next = compare_short(fields[order[next]].name, name)) < 0;
                         ++next) {
                        if (!omissible(fields[order[next]])) return false;
                    }
                    if (next < order.size() && order_of_next == 0) {
                        found = order[next++];
                    } else if (rec.unknown != Unknown::Collect) {
                        return false;  // dropped or refused by the reader
                    }
                    if (name.empty()) return false;  // so `previous` is empty only before the first
                    // A field matched in order follows every earlier name by construction;
                    // a column must be checked, which also rules out one named like a field.
                    if (found == fields.size() && !previous.empty() && compare_short(name, previous) <= 0) return false;
                    if (p == end || *p++ != ':') return false;
                }
                previous = name;
                if (shape) shape->current.push_back({name, found, next});
                const char* start = p;
                if (found < fields.size()) {
                    const TypeDesc& type = *fields[found].type;
                    const Scalar s = scalar_of(type);
                    std::size_t elements = 0;
                    if (s != Scalar::Other) {
                        p = written(s, p, end);
                    } else if (const char* q = type.kind == Kind::String ? ascii_string(p, end) : nullptr) {
                        p = q;
                    } else {
                        lex_.skip_to(p);
                        elements_ = 0;
                        const bool ok = type.kind == Kind::String ? plain_string() : value(type);
                        p = ok ? lex_.pos() : nullptr;
                        elements = elements_;
                    }
                    if (!p) return false;
                    if (watched >> found & 1U) note(rec, found, std::string_view(start, static_cast<std::size_t>(p - start)), elements);
                } else if (!(p = column(p))) {
                    return false;
                }
                if (p == end) return false;
                const char c = *p++;
                if (c == '}') break;
                if (c != ',') return false;
            }
        }
        lex_.skip_to(p);
        for (; next < order.size(); ++next) {
            if (!omissible(fields[order[next]])) return false;
        }
        if (shape) {
            if (!on_shape || shape->current.size() != shape->last.size()) shape->last.swap(shape->current);
            shape->busy = false;
        }
        lex_.leave(saved);
        return true;
    }

    // A value column at p, kept by the reader as the compact text it came as, or rewritten
    // when it is not that: the end of the column, or nullptr. Most columns are arrays of
    // plain integers, already compact, so those are tried first on their own.
    const char* column(const char* p) {
        lex_.skip_to(p);
        if (lex_.at('[')) {
            char saved;
            if (!lex_.enter('[', saved)) return nullptr;
            std::size_t n = 0;
            const char* end = scalar_elements<&written_u64>(p + 1, lex_.end(), n);
            lex_.leave(saved);
            if (end) return end;
            lex_.skip_to(p);
        }
        bool compact = true;
        return skip_value(lex_, compact) && compact ? lex_.pos() : nullptr;
    }

    void note(const RecordDesc& rec, std::size_t field, std::string_view text, std::size_t elements) {
        for (Capture& c : captures_) {
            if (c.record != &rec || c.field != field) continue;
            if (c.count++ == 0) c.first = text;
            c.last = text;
            c.elements = elements;
        }
    }
};

}  // namespace

Capture::Capture(const RecordDesc& r, std::string_view name) : record(&r), field(r.fields.size()) {
    for (std::size_t i = 0; i < r.fields.size(); ++i) {
        if (r.fields[i].name == name) field = i;
    }
}

std::optional<std::string_view> canonical_text(const TypeDesc& type, std::string_view text,
                                               std::span<Capture> captures) {
    for (Capture& c : captures) {
        c.first = c.last = {};
        c.count = c.elements = 0;
    }
    return CanonicalScan(text, captures).document(type);
}

}  // namespace brenvik::json
