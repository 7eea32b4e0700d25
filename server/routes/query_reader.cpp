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

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Characters a query may hold as they are (RFC 3986 pchar, "/" and "?"), besides "%".
bool query_char(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-._~!$&'()*+,;=:@/?").find(static_cast<char>(c)) != std::string_view::npos;
}

// Browsers send bytes the URL grammar does not allow ("|", "\"", UTF-8) and stray "%";
// form decoding takes them literally, so they are escaped before Boost.URL reads the text.
std::string lenient(std::string_view query) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(query.size());
    for (std::size_t i = 0; i < query.size(); ++i) {
        const auto c = static_cast<unsigned char>(query[i]);
        const bool escape_ok = c == '%' && i + 2 < query.size() && is_hex(query[i + 1]) && is_hex(query[i + 2]);
        if (query_char(c) || escape_ok) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0xf];
        }
    }
    return out;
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
        const std::string owned = lenient(query);
        auto parsed = boost::urls::parse_query(boost::urls::string_view(owned.data(), owned.size()));
        if (!parsed) return std::string("invalid query string");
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
