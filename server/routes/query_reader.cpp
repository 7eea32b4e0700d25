#include "query_reader.hpp"

#include "common/text.hpp"

#include <boost/url/encoding_opts.hpp>
#include <boost/url/params_encoded_view.hpp>
#include <boost/url/parse_query.hpp>

#include <limits>

namespace brenvik::routes {

namespace detail {
std::optional<std::string> parse_unsigned(std::string_view text, std::uint64_t& out) {
    if (text.empty()) return "cannot parse integer from empty string";
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return "invalid digit found in string";
    std::uint64_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return "invalid digit found in string";
        auto d = static_cast<std::uint64_t>(c - '0');
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return "number too large to fit in target type";
        v = v * 10 + d;
    }
    out = v;
    return std::nullopt;
}
}  // namespace detail

namespace {
// Percent-decoded, "+" as a space; invalid UTF-8 becomes U+FFFD.
std::string decoded(boost::urls::pct_string_view s) {
    boost::urls::encoding_opts opts;
    opts.space_as_plus = true;
    std::string out;
    out.reserve(s.decoded_size());
    for (char c : s.decode(opts)) out += c;
    return is_valid_utf8(out) ? out : utf8_lossy(out);
}

std::string ticked(std::string_view name) { return "`" + std::string(name) + "`"; }

// Tables hold a handful of parameters; a bit per parameter records what was seen.
constexpr std::size_t MAX_PARAMS = 64;
}  // namespace

std::optional<std::string> read_query(std::string_view query, std::span<const QueryParam> params, void* target) {
    if (params.size() > MAX_PARAMS) return "too many query parameters declared";
    std::uint64_t seen = 0;
    if (!query.empty()) {
        // NOTE: Boost.URL 1.81's params iterator runs on past the end of a view that is
        // not NUL-terminated (into " HTTP/1.1" of the request line); an owned copy ends it.
        const std::string owned(query);
        auto parsed = boost::urls::parse_query(boost::urls::string_view(owned.data(), owned.size()));
        if (!parsed) return std::string("invalid percent-encoding");
        for (auto param : *parsed) {
            std::string key = decoded(param.key);
            for (std::size_t i = 0; i < params.size(); ++i) {
                const QueryParam& p = params[i];
                if (p.name != key) continue;
                if ((seen >> i & 1U) && p.repeat == Repeat::Reject) return "duplicate field " + ticked(p.name);
                seen |= std::uint64_t{1} << i;
                std::string value = param.has_value ? decoded(param.value) : std::string();
                if (auto error = p.store(target, std::move(value))) return std::string(p.name) + ": " + *error;
                break;
            }
        }
    }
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
