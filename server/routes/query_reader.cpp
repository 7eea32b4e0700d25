/*
 * Fills a struct from a query string by way of a parameter table. The form decoder hands
 * read_query one pair at a time; it finds the parameter by name and calls its store function,
 * which uses parse_unsigned for numbers. Required parameters are checked once the pairs are
 * through, and query_rejection wraps a reason into the 400 answer.
 */
#include "server/routes/query_reader.hpp"

#include "shell/http/form_query.hpp"

#include <limits>

namespace brenvik::routes {

namespace detail {
// `out` is written only on success.
std::optional<std::string> parse_unsigned(std::string_view text, std::uint64_t& out) {
    if (text.empty()) return "cannot parse integer from empty string";
    std::string_view digits = text;
    // Drops a single sign: "+5" is 5, while "+" and "++5" are invalid.
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return "invalid digit found in string";
    std::uint64_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return "invalid digit found in string";
        auto d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, because unsigned arithmetic wraps silently. With v at
        // 1844674407370955161, a next digit 5 gives exactly the 64-bit maximum and passes; a 6 is
        // refused.
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return "number too large to fit in target type";
        v = v * 10 + d;
    }
    out = v;
    return std::nullopt;
}
}  // namespace detail

namespace {
std::string ticked(std::string_view name) { return std::string("`").append(name).append("`"); }

// Tables hold a handful of parameters; a bit per parameter records what was seen.
constexpr std::size_t MAX_PARAMS = 64;
}  // namespace

// `target` must be the struct type the table was built for, as the store functions cast it back
// unchecked. After an error it may be partly filled.
std::optional<std::string> read_query(std::string_view query, std::span<const QueryParam> params, void* target) {
    // Shifting a 64-bit value by 64 or more is undefined.
    if (params.size() > MAX_PARAMS) return "too many query parameters declared";
    std::uint64_t seen = 0;
    std::optional<std::string> error;
    // Each value is decoded straight into the string its member keeps.
    http::for_each_form_pair(query, [&](std::string_view key, std::string value) {
        // A key that matches no parameter runs through the loop and is ignored.
        for (std::size_t i = 0; i < params.size(); ++i) {
            const QueryParam& p = params[i];
            if (p.name != key) continue;
            if ((seen >> i & 1U) && p.repeat == Repeat::Reject) {
                error = "duplicate field " + ticked(p.name);
                return false;
            }
            seen |= std::uint64_t{1} << i;
            if (auto stored = p.store(target, std::move(value))) {
                error = std::string(p.name) + ": " + *stored;
                return false;
            }
            break;
        }
        return true;
    });
    // A bad pair takes precedence over a missing field.
    if (error) return error;
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (params[i].presence == Presence::Required && !(seen >> i & 1U)) return "missing field " + ticked(params[i].name);
    }
    return std::nullopt;
}

http::Response query_rejection(std::string_view reason) {
    return http::text_response(http::bhttp::status::bad_request, "text/plain; charset=utf-8",
                               "Failed to deserialize query string: " + std::string(reason));
}

}  // namespace brenvik::routes
