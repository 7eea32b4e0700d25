#pragma once
// Whether a document's bytes are already exactly what reading it and writing it again
// would give: members sorted by name, no whitespace, every value in its written form. One
// scan driven by the same field tables as the reader and the writer checks it without
// building the value, so an answer from a service that writes as we do can be passed on
// as it came. The scan never explains a refusal: the reader does that.

#include "common/json_schema.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace brenvik::json {

// A member of one record table that a scan reports on, for an answer built around the
// bytes it passes on. Filled only by a scan that accepts; views of the scanned text.
struct Capture {
    // An unknown field name matches nothing, and the capture stays empty.
    Capture(const RecordDesc& record, std::string_view field);

    const RecordDesc* record;
    std::size_t field;  // index in the record's table

    std::string_view first;    // the value at the member's first occurrence in the document
    std::string_view last;     // and at its last
    std::size_t count = 0;     // occurrences
    std::size_t elements = 0;  // of the last occurrence, when its value is an array
};

// The value in `text`, without the whitespace around it, when reading `text` as `type`
// succeeds and writing the result gives exactly these bytes; nullopt when the scan cannot
// show that (the reader may still accept the text, or say what is wrong with it).
std::optional<std::string_view> canonical_text(const TypeDesc& type, std::string_view text,
                                               std::span<Capture> captures = {});

template <class T>
std::optional<std::string_view> canonical_text(std::string_view text, std::span<Capture> captures = {}) {
    return canonical_text(type_of<T>(), text, captures);
}

}  // namespace brenvik::json
