#pragma once
// Table-driven description of the JSON records we read and write. Every record type
// lists its fields once (name, C++ member, required or defaulted); the strict reader
// and the sorted writer are driven by those tables, never by a hand-written parser.

#include "common/member_pointer.hpp"
#include "common/text_column.hpp"

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace brenvik::json {

class Writer;

// Members of a record that the table does not list, kept by name with their values as
// compact JSON text (the value columns of a series entry), sorted by name.
using Columns = std::vector<std::pair<std::string, std::string>>;

enum class Kind : std::uint8_t { String, Unsigned, Signed, Bool, Record, Array, Optional, NumberColumn, TextColumn };

enum class Need : std::uint8_t {
    Required,   // absent: "missing field"
    Defaulted,  // absent: the member keeps its initial value (0, empty)
};

// Whether the reader's messages may quote a wrong value found in a member. A secret member
// (and everything inside it) is described by the value's kind alone: a configuration error
// is logged, and a mistyped secret is still a secret.
enum class Secrecy : std::uint8_t {
    Plain,   // "invalid type: integer `5`, expected a string"
    Secret,  // "invalid type: integer, expected a string"
};

enum class Unknown : std::uint8_t {
    Ignore,   // members not listed are skipped
    Reject,   // members not listed are an "unknown field" error
    Collect,  // members not listed are kept as value columns
};

struct TypeDesc;

struct Field {
    std::string_view name;
    const TypeDesc* type;
    Need need;
    void* (*slot)(void* record);
    const void* (*cslot)(const void* record);
    Secrecy secrecy = Secrecy::Plain;
};

// The reader marks the fields of a record it has seen in one word, so a record lists at
// most as many fields as that word has bits.
using FieldSet = std::uint64_t;
inline constexpr std::size_t MAX_FIELDS = std::numeric_limits<FieldSet>::digits;
// The sorted writer keeps field indexes in bytes.
static_assert(MAX_FIELDS <= std::numeric_limits<std::uint8_t>::max() + 1);

// A record's field table, made from the std::array that lists them; a longer table does
// not compile.
class FieldTable : public std::span<const Field> {
public:
    template <std::size_t N>
    constexpr FieldTable(const std::array<Field, N>& fields) : std::span<const Field>(fields) {
        static_assert(N <= MAX_FIELDS, "a record lists at most MAX_FIELDS fields");
    }
};

struct RecordDesc {
    std::string_view expecting;  // "struct AppConfig", used in type errors
    FieldTable fields;
    Unknown unknown = Unknown::Ignore;
    // Collect only: where the value columns of a record live.
    Columns* (*columns)(void* record) = nullptr;
    const Columns* (*ccolumns)(const void* record) = nullptr;
    // Field indexes in byte order of their names, for the sorted writer.
    std::span<const std::uint8_t> sorted;
};

// How one C++ type is read and written; the operations act on a pointer to its storage.
struct TypeDesc {
    Kind kind;
    std::string_view expecting;  // "a string", "u16", "a sequence", ...
    std::uint64_t max_unsigned = 0;
    const TypeDesc* inner = nullptr;    // Array element, Optional value
    const RecordDesc* record = nullptr; // Record
    void (*set_string)(void*, std::string_view) = nullptr;
    void (*set_unsigned)(void*, std::uint64_t) = nullptr;
    void (*set_signed)(void*, std::int64_t) = nullptr;
    void (*set_bool)(void*, bool) = nullptr;
    void* (*emplace)(void*) = nullptr;  // Optional: engage; Array: append. Returns the new slot.
    void (*reset)(void*) = nullptr;     // Optional: disengage; Array: clear
    // Writing: `present` is false for a disengaged optional, whose member is left out.
    bool (*present)(const void*) = nullptr;
    void (*write)(const void*, Writer&) = nullptr;
};

template <class T>
struct Describe;  // specialised below; records use the free function json_record(const T*)

template <class T>
constexpr const TypeDesc& type_of() {
    return Describe<T>::desc;
}

namespace detail {
template <auto M>
void* slot_of(void* obj) {
    using C = typename member_pointer<decltype(M)>::record;
    return &(static_cast<C*>(obj)->*M);
}
template <auto M>
const void* cslot_of(const void* obj) {
    using C = typename member_pointer<decltype(M)>::record;
    return &(static_cast<const C*>(obj)->*M);
}
}  // namespace detail

template <auto M>
constexpr Field field(std::string_view name, Need need = Need::Required, Secrecy secrecy = Secrecy::Plain) {
    using T = typename member_pointer<decltype(M)>::type;
    return Field{name, &type_of<T>(), need, &detail::slot_of<M>, &detail::cslot_of<M>, secrecy};
}

// Writers used by the type table (defined in json_writer.cpp).
void write_string_value(const void*, Writer&);
void write_u64_value(const void*, Writer&);
void write_u16_value(const void*, Writer&);
void write_i64_value(const void*, Writer&);
void write_bool_value(const void*, Writer&);
void write_bool_vector_value(const void*, Writer&);
void write_u64_array(const std::uint64_t* values, std::size_t count, Writer&);
void write_i64_array(const std::int64_t* values, std::size_t count, Writer&);
void write_record_value(const RecordDesc&, const void*, Writer&);
void write_array_value(const TypeDesc& elem, const void* begin, std::size_t count, std::size_t stride,
                       Writer&);

template <>
struct Describe<std::string> {
    static constexpr TypeDesc desc{
        .kind = Kind::String,
        .expecting = "a string",
        .set_string = [](void* p, std::string_view s) { static_cast<std::string*>(p)->assign(s); },
        .write = &write_string_value,
    };
};

template <>
struct Describe<std::uint64_t> {
    static constexpr TypeDesc desc{
        .kind = Kind::Unsigned,
        .expecting = "u64",
        .max_unsigned = std::numeric_limits<std::uint64_t>::max(),
        .set_unsigned = [](void* p, std::uint64_t v) { *static_cast<std::uint64_t*>(p) = v; },
        .write = &write_u64_value,
    };
};

template <>
struct Describe<std::uint16_t> {
    static constexpr TypeDesc desc{
        .kind = Kind::Unsigned,
        .expecting = "u16",
        .max_unsigned = std::numeric_limits<std::uint16_t>::max(),
        .set_unsigned = [](void* p, std::uint64_t v) {
            *static_cast<std::uint16_t*>(p) = static_cast<std::uint16_t>(v);
        },
        .write = &write_u16_value,
    };
};

template <>
struct Describe<std::int64_t> {
    static constexpr TypeDesc desc{
        .kind = Kind::Signed,
        .expecting = "i64",
        .set_signed = [](void* p, std::int64_t v) { *static_cast<std::int64_t*>(p) = v; },
        .write = &write_i64_value,
    };
};

template <>
struct Describe<bool> {
    static constexpr TypeDesc desc{
        .kind = Kind::Bool,
        .expecting = "a boolean",
        .set_bool = [](void* p, bool v) { *static_cast<bool*>(p) = v; },
        .write = &write_bool_value,
    };
};

template <class T>
struct Describe<std::optional<T>> {
    static constexpr TypeDesc desc{
        .kind = Kind::Optional,
        .inner = &type_of<T>(),
        .emplace = [](void* p) -> void* { return &static_cast<std::optional<T>*>(p)->emplace(); },
        .reset = [](void* p) { static_cast<std::optional<T>*>(p)->reset(); },
        .present = [](const void* p) { return static_cast<const std::optional<T>*>(p)->has_value(); },
        .write = [](const void* p, Writer& w) {
            // An engaged optional of an optional writes its inner state (null or value).
            type_of<T>().write(&**static_cast<const std::optional<T>*>(p), w);
        },
    };
};

void write_null_value(Writer&);
void write_number_column_value(const void*, Writer&);
void write_text_column_value(const void*, Writer&);

// An array of strings read into one TextColumn.
template <>
struct Describe<TextColumn> {
    static constexpr TypeDesc desc{
        .kind = Kind::TextColumn,
        .expecting = "a sequence",
        .write = &write_text_column_value,
    };
};

// A column of numbers read straight into doubles, for the value columns of a series
// answer. Read leniently: an element that is not a number (null above all) reads as NaN,
// and a member that is not an array as an empty column, so one odd column costs its
// rows, not the whole answer. Written back with null for NaN.
struct NumberColumn {
    std::vector<double> values;
};

template <>
struct Describe<NumberColumn> {
    static constexpr TypeDesc desc{
        .kind = Kind::NumberColumn,
        .expecting = "a sequence",
        .write = &write_number_column_value,
    };
};

// The inner optional of a tri-state member (missing / null / value) writes null when empty.
template <class T>
struct NullableWrite {
    static void write(const void* p, Writer& w) {
        const auto& o = *static_cast<const std::optional<T>*>(p);
        if (o) {
            type_of<T>().write(&*o, w);
        } else {
            write_null_value(w);
        }
    }
};

template <class T>
struct Describe<std::optional<std::optional<T>>> {
    static constexpr TypeDesc inner_desc{
        .kind = Kind::Optional,
        .inner = &type_of<T>(),
        .emplace = [](void* p) -> void* { return &static_cast<std::optional<T>*>(p)->emplace(); },
        .reset = [](void* p) { static_cast<std::optional<T>*>(p)->reset(); },
        .present = [](const void*) { return true; },
        .write = &NullableWrite<T>::write,
    };
    static constexpr TypeDesc desc{
        .kind = Kind::Optional,
        .inner = &inner_desc,
        .emplace = [](void* p) -> void* { return &static_cast<std::optional<std::optional<T>>*>(p)->emplace(); },
        .reset = [](void* p) { static_cast<std::optional<std::optional<T>>*>(p)->reset(); },
        .present = [](const void* p) {
            return static_cast<const std::optional<std::optional<T>>*>(p)->has_value();
        },
        .write = [](const void* p, Writer& w) {
            NullableWrite<T>::write(&**static_cast<const std::optional<std::optional<T>>*>(p), w);
        },
    };
};

template <class T>
struct Describe<std::vector<T>> {
    static constexpr TypeDesc desc{
        .kind = Kind::Array,
        .expecting = "a sequence",
        .inner = &type_of<T>(),
        .emplace = [](void* p) -> void* { return &static_cast<std::vector<T>*>(p)->emplace_back(); },
        .reset = [](void* p) { static_cast<std::vector<T>*>(p)->clear(); },
        .write = [](const void* p, Writer& w) {
            const auto& v = *static_cast<const std::vector<T>*>(p);
            if constexpr (std::is_same_v<T, std::uint64_t>) {
                write_u64_array(v.data(), v.size(), w);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                write_i64_array(v.data(), v.size(), w);
            } else {
                write_array_value(type_of<T>(), v.data(), v.size(), sizeof(T), w);
            }
        },
    };
};

// std::vector<bool> packs its elements, so no element has an address: appending yields
// the vector itself and the element type writes into its last bit.
template <>
struct Describe<std::vector<bool>> {
    static constexpr TypeDesc last_bit{
        .kind = Kind::Bool,
        .expecting = "a boolean",
        .set_bool = [](void* p, bool v) { static_cast<std::vector<bool>*>(p)->back() = v; },
    };
    static constexpr TypeDesc desc{
        .kind = Kind::Array,
        .expecting = "a sequence",
        .inner = &last_bit,
        .emplace = [](void* p) -> void* {
            static_cast<std::vector<bool>*>(p)->push_back(false);
            return p;
        },
        .reset = [](void* p) { static_cast<std::vector<bool>*>(p)->clear(); },
        .write = &write_bool_vector_value,
    };
};

// Records: any class with a `json_record(const T*)` found by argument-dependent lookup.
template <class T>
    requires requires(const T* p) {
        { json_record(p) } -> std::same_as<const RecordDesc&>;
    }
struct Describe<T> {
    // Not constexpr: the record's table lives in its own source file.
    static inline const TypeDesc desc{
        .kind = Kind::Record,
        .record = &json_record(static_cast<const T*>(nullptr)),
        .write = [](const void* p, Writer& w) {
            write_record_value(json_record(static_cast<const T*>(nullptr)), p, w);
        },
    };
};

// What a type error says the value should have been: "u16", "struct AppConfig", ...
inline std::string_view expecting_of(const TypeDesc& t) {
    const TypeDesc* p = &t;
    while (p->kind == Kind::Optional) p = p->inner;
    return p->kind == Kind::Record ? p->record->expecting : p->expecting;
}

// Builds the byte-order permutation of a field table once, for the sorted writer.
template <std::size_t N>
constexpr std::array<std::uint8_t, N> sorted_order(const std::array<Field, N>& fields) {
    std::array<std::uint8_t, N> order{};
    for (std::size_t i = 0; i < N; ++i) order[i] = static_cast<std::uint8_t>(i);
    std::sort(order.begin(), order.end(),
              [&](std::uint8_t a, std::uint8_t b) { return fields[a].name < fields[b].name; });
    return order;
}

}  // namespace brenvik::json
