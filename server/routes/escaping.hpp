#pragma once
// Escaping of server values placed into the page templates.

#include <string>
#include <string_view>

namespace brenvik::routes {

// JSON text made safe inside a <script> element: every "<" becomes \u003c, so the text
// cannot close the element; it still parses to the same value.
std::string json_for_script_block(std::string_view json);

// & < > and " as entities (the single quote is left alone).
std::string escape_html(std::string_view text);

// `text` with every occurrence of `placeholder` replaced by `value`.
std::string replace_all(std::string_view text, std::string_view placeholder, std::string_view value);

}  // namespace brenvik::routes
