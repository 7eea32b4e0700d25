#pragma once
// Splits and decodes an application/x-www-form-urlencoded query string.
//
// NOTE: Boost.URL 1.81's decoded params_view reads past the end of a query that is not
// followed by a NUL (the last value picks up the bytes after it, e.g. the rest of the
// request line), so the splitting and percent-decoding are done here.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brenvik::http {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// One key or value decoded: "+" is a space; a "%" without two hex digits stays as it is,
// as browsers' form decoding does. Decoded bytes that are not UTF-8 become U+FFFD.
std::string decode_form_component(std::string_view s);

// Whether decode_form_component would change `s`: it holds "+", "%" or a byte that is not
// ASCII.
bool needs_form_decoding(std::string_view s);

// Calls f(key, value) with each pair decoded, in order, until f returns false: the key as
// a view valid for the call (the query's own bytes when decoding leaves them as they are),
// the value as a string. A pair without "=" has an empty value; empty pieces
// ("a=1&&b=2") are skipped.
template <class F>
void for_each_form_pair(std::string_view query, F&& f) {
    std::size_t from = 0;
    while (from <= query.size()) {
        std::size_t amp = query.find('&', from);
        if (amp == std::string_view::npos) amp = query.size();
        const std::string_view piece = query.substr(from, amp - from);
        from = amp + 1;
        if (piece.empty()) continue;
        const std::size_t eq = piece.find('=');
        const std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
        const std::string_view raw_key = piece.substr(0, eq);
        const bool decode = needs_form_decoding(raw_key);
        const std::string decoded_key = decode ? decode_form_component(raw_key) : std::string();
        const std::string_view key = decode ? std::string_view(decoded_key) : raw_key;
        if (!f(key, decode_form_component(value))) return;
    }
}

// Every pair, as for_each_form_pair gives them.
FormPairs parse_form_query(std::string_view query);

}  // namespace brenvik::http
