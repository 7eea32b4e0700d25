#pragma once
// Values of any shape, read without a type: checked and stepped over, or kept as compact
// JSON text (the value columns of a series entry, which the reader does not describe).

#include "common/json_lexer.hpp"
#include "common/json_schema.hpp"

#include <string>

namespace brenvik::json {

// Checks the value at the lexer's cursor and steps over it.
bool skip_value(Lexer& lex);
// The same, and `canonical` turns false when the value's bytes are not the compact text a
// value column keeps (read_value_column then writes it out again).
bool skip_value(Lexer& lex, bool& canonical);

// Reads the value at the cursor into `cols` under `name` as compact JSON text, object
// members sorted by name with the last of a repeated name winning, as records are
// written. A repeated column keeps its last value.
bool read_value_column(Lexer& lex, Columns& cols, std::string name);

}  // namespace brenvik::json
