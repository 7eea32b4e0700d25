#pragma once
// The nearest double to a decimal number, ties to even, as strtod reads it in the C locale.
// Our own because Emscripten's strtod computes in 128-bit long double, which WebAssembly
// only has in software: 14 KB of the engine module for the few fractions a JSON answer
// holds.

#include <string_view>

namespace brenvik {

// `text` is a JSON number: -?digits(.digits)?([eE][+-]?digits)?, checked by the caller.
// Out of range it answers an infinity, below the smallest subnormal a zero, both signed.
double parse_double(std::string_view text);

}  // namespace brenvik
