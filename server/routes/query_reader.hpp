#pragma once
// Reads a URL query string into a plain struct, driven by a table of parameters (name,
// member, required or not, what a repetition means). The form decoder splits and
// percent-decodes ("+" as a space); this adds the required/repeated/number rules and
// the reasons of the plain-text rejection ("missing field `tag`", ...).

#include "common/member_pointer.hpp"
#include "common/result.hpp"
#include "shell/http/response.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik::routes {

enum class Presence : std::uint8_t { Required, Optional };

enum class Repeat : std::uint8_t {
    Reject,  // a second occurrence is "duplicate field"
    Last,    // the last occurrence counts
    Append,  // every occurrence counts, in order (a vector member)
};

struct QueryParam {
    std::string_view name;
    Presence presence;
    Repeat repeat;
    // Stores one decoded value; returns the number reader's message on failure.
    std::optional<std::string> (*store)(void* target, std::string&& value);
};

namespace detail {
// The decimal reader for unsigned parameters: optional "+", digits, at most 64 bits.
std::optional<std::string> parse_unsigned(std::string_view text, std::uint64_t& out);

template <class T>
std::optional<std::string> assign(T& slot, std::string&& value) {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>>) {
        slot = std::move(value);
        return std::nullopt;
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        slot.push_back(std::move(value));
        return std::nullopt;
    } else {
        static_assert(std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::optional<std::uint64_t>>,
                      "query members are text, unsigned, optional of those, or a vector of text");
        std::uint64_t v = 0;
        if (auto error = parse_unsigned(value, v)) return error;
        slot = v;
        return std::nullopt;
    }
}
}  // namespace detail

template <auto M>
constexpr QueryParam query_param(std::string_view name, Presence presence, Repeat repeat = Repeat::Reject) {
    using C = typename member_pointer<decltype(M)>::record;
    return QueryParam{name, presence, repeat, [](void* target, std::string&& value) {
                          return detail::assign(static_cast<C*>(target)->*M, std::move(value));
                      }};
}

// Reads `query` into `target` (whose members start at their defaults). The error is the
// reason only, e.g. "missing field `tag`" or "limit: invalid digit found in string".
std::optional<std::string> read_query(std::string_view query, std::span<const QueryParam> params, void* target);

template <class Q>
Result<Q, std::string> read_query(std::string_view query, std::span<const QueryParam> params) {
    Q value{};
    if (auto error = read_query(query, params, &value)) return Err{std::move(*error)};
    return value;
}

// 400 "Failed to deserialize query string: <reason>" as plain text.
http::Response query_rejection(std::string_view reason);

}  // namespace brenvik::routes
