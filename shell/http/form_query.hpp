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

// Pairs in order; "+" is a space; a pair without "=" has an empty value; empty pieces
// ("a=1&&b=2") are skipped. A "%" without two hex digits stays as it is, as browsers'
// form decoding does. Decoded bytes that are not UTF-8 become U+FFFD.
FormPairs parse_form_query(std::string_view query);

}  // namespace brenvik::http
