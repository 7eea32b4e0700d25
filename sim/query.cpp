/*
 * Turns a query string into a map that refuses repeated names, then reads values from it by name;
 * number() builds on text(), so both report an absent parameter alike.
 */
#include "sim/query.hpp"

#include "sim/decimal.hpp"

#include "shell/http/form_query.hpp"

namespace brenvik::sim {

Result<Query, std::string> Query::parse(std::string_view query) {
    Query q;
    for (auto& [name, value] : http::parse_form_query(query)) {
        auto [it, fresh] = q.values_.emplace(std::move(name), std::move(value));
        // The message takes the stored key because `name` has been moved from: "a=1&a=2" reports
        // `a`.
        if (!fresh) return Err{"parameter `" + it->first + "` is given more than once"};
    }
    return q;
}

Result<std::string, std::string> Query::text(std::string_view name) const {
    auto it = values_.find(name);
    if (it == values_.end()) return Err{"missing parameter `" + std::string(name) + "`"};
    return it->second;
}

Result<std::uint64_t, std::string> Query::number(std::string_view name) const {
    auto t = text(name);
    if (!t) return Err{t.error()};
    auto v = parse_decimal(*t);
    if (!v) return Err{"parameter `" + std::string(name) + "` must be an unsigned decimal integer, got '" + *t + "'"};
    return *v;
}

}  // namespace brenvik::sim
