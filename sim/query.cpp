#include "query.hpp"

#include <boost/url/decode_view.hpp>
#include <boost/url/parse_query.hpp>

#include <charconv>

namespace brenvik::sim {

std::optional<std::uint64_t> parse_decimal(std::string_view s) {
    if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
    std::uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

namespace {
std::string decoded(boost::urls::pct_string_view text) {
    boost::urls::encoding_opts opt;
    opt.space_as_plus = true;
    boost::urls::decode_view view(text, opt);
    return std::string(view.begin(), view.end());
}
}  // namespace

Result<Query, std::string> Query::parse(std::string_view query) {
    Query q;
    if (query.empty()) return q;
    // NOTE: Boost.URL 1.81's parse_query measures its argument with strlen, so it gets a
    // terminated copy rather than a view into the request.
    const std::string terminated(query);
    auto parsed = boost::urls::parse_query(terminated);
    if (!parsed) return Err{std::string("query string is not valid: ") + parsed.error().message()};
    for (auto param : *parsed) {
        if (param.key.empty() && !param.has_value) continue;  // "a=1&&b=2": an empty piece, not a parameter
        std::string name = decoded(param.key);
        std::string value = param.has_value ? decoded(param.value) : std::string();
        if (!q.values_.emplace(std::move(name), std::move(value)).second) {
            return Err{"parameter `" + decoded(param.key) + "` is given more than once"};
        }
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
