/*
 * Prepares server values for the page templates: one escape for script blocks, one for HTML, and
 * the replacement that puts the result in place.
 */
#include "server/routes/escaping.hpp"

namespace brenvik::routes {

std::string json_for_script_block(std::string_view json) {
    // In JSON a "<" can occur only inside a string, where this escape is legal, so the structure
    // is untouched.
    return replace_all(json, "<", "\\u003c");
}

std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // One pass is equivalent to replacing & first: the entities' own ampersands are
    // never seen again.
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string replace_all(std::string_view text, std::string_view placeholder, std::string_view value) {
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (;;) {
        // An empty placeholder would match without moving forward and loop forever; it counts as
        // not found.
        std::size_t at = placeholder.empty() ? std::string_view::npos : text.find(placeholder, from);
        if (at == std::string_view::npos) break;
        out.append(text, from, at - from);
        out += value;
        // Continues behind the match in the source text, so an inserted value is not searched
        // again: "a" replaced by "aa" turns "ba" into "baa".
        from = at + placeholder.size();
    }
    out.append(text, from);
    return out;
}

}  // namespace brenvik::routes
