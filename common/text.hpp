#pragma once
// Small text helpers shared by the server and the engine.

#include <string>
#include <string_view>

namespace brenvik {

// The quoted, backslash-escaped form used for text in diagnostics and logs:
// "a\"b" for a"b; control characters as \u{1b}.
std::string quote_debug(std::string_view s);

// Appends `value` so that outside text can neither start a forged line nor send terminal
// sequences: invalid UTF-8 becomes U+FFFD, C0/C1 controls and DEL become \n, \r, \t or
// \u{..}. `quoted` adds the double quotes and the backslash escapes of '"', '\' and NUL.
void append_escaped_text(std::string& out, std::string_view value, bool quoted);

bool is_valid_utf8(std::string_view s);

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is invalid or cut short.
std::size_t utf8_sequence(std::string_view s, std::size_t i);

// Invalid sequences become U+FFFD, one per maximal invalid prefix.
std::string utf8_lossy(std::string_view s);

}  // namespace brenvik
