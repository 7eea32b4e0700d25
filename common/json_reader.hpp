#pragma once
// The strict reader: parses one JSON document straight into a described C++ value
// (see json_schema.hpp) without a DOM. Errors read like
// "missing field `tag` at line 1 column 2"; the first one ends the read.

#include "common/json_schema.hpp"
#include "common/result.hpp"

#include <string>
#include <string_view>

namespace brenvik::json {

// Reads `text` into the value at `target` of type `type`. Returns the error message, or
// an empty string on success.
std::string read_into(const TypeDesc& type, void* target, std::string_view text);

template <class T>
Result<T, std::string> read(std::string_view text) {
    T value{};
    std::string error = read_into(type_of<T>(), &value, text);
    if (!error.empty()) return Err{std::move(error)};
    return value;
}

}  // namespace brenvik::json
