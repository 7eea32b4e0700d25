/*
 * Checks a series query and builds the upstream request from it. The checks run one after another
 * and stop at the first failure: type, number of cursors, each cursor in turn, field names, time,
 * limit. Cursors are examined through views into the query's own strings, so the query is moved
 * from only when no check is left.
 */
#include "server/routes/series_query.hpp"

#include "server/routes/api_checks.hpp"
#include "server/routes/tag_rule.hpp"

#include <algorithm>
#include <array>
#include <functional>

namespace brenvik::routes {

namespace {

Err<ApiError> bad(std::string message) { return Err{ApiError::bad_request(std::move(message))}; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool is_hex_run(std::string_view run) {
    return run.size() == 16 &&
           std::all_of(run.begin(), run.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The result of parse_unsigned holds a value on failure, so an empty one means the text was
// accepted. The number itself is not kept, since the cursor goes upstream as text.
bool is_u64(std::string_view text) {
    std::uint64_t ignored = 0;
    return !detail::parse_unsigned(text, ignored).has_value();
}

// An empty name would pass this test; none arrives, because parse_series_fields drops empty
// pieces.
bool is_field_name(std::string_view name) {
    return name.size() <= MAX_FIELD_NAME_BYTES && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
           });
}

constexpr std::string_view CURSOR_FORM = "after must be TAG:RUN:SEQUENCE or TAG:SEQUENCE";

// The tags of one request's cursors, at most MAX_SERIES_CURSORS: a set open-addressed in
// twice as many slots on the stack, so that a poll allocates nothing to find a repeated tag.
class CursorTags {
public:
    // False when the tag is already in the set.
    bool insert(std::string_view tag) {
        // Masking the hash gives a slot index only because SLOTS is a power of two.
        std::size_t i = std::hash<std::string_view>{}(tag) & (SLOTS - 1);
        // The probe wraps round and ends at an empty slot, which must exist: at most
        // MAX_SERIES_CURSORS tags go into twice as many slots. Emptiness is told by a null data
        // pointer, so an inserted view must have data; the caller inserts a tag only after
        // validate_tag has refused empty ones.
        for (; slots_[i].data() != nullptr; i = (i + 1) & (SLOTS - 1)) {
            if (slots_[i] == tag) return false;
        }
        slots_[i] = tag;
        return true;
    }

private:
    static constexpr std::size_t SLOTS = 2 * MAX_SERIES_CURSORS;
    static_assert((SLOTS & (SLOTS - 1)) == 0, "a power of two, for the mask");
    std::array<std::string_view, SLOTS> slots_{};  // an empty slot has no data
};

}  // namespace

std::vector<std::string> parse_series_fields(std::string_view fields) {
    std::vector<std::string> names;
    // Room for as many names as a request may have, not for every comma a bad one sends.
    names.reserve(std::min<std::size_t>(static_cast<std::size_t>(std::count(fields.begin(), fields.end(), ',')) + 1,
                                        MAX_SERIES_FIELDS + 1));
    std::size_t start = 0;
    // The piece after the last comma is handled before the break, so " a,,b " gives "a" and "b",
    // and an empty input gives an empty list.
    for (;;) {
        std::size_t comma = fields.find(',', start);
        std::string_view piece = fields.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        while (!piece.empty() && is_space(piece.front())) piece.remove_prefix(1);
        while (!piece.empty() && is_space(piece.back())) piece.remove_suffix(1);
        if (!piece.empty()) names.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return names;
}

Result<ValidatedSeries, ApiError> validate_series_query(SeriesQuery query) {
    auto type = parse_stat_type(query.type);
    if (!type) return bad(invalid_type_message(query.type));

    const std::size_t n = query.after.size();
    if (n < 1 || n > MAX_SERIES_CURSORS) return bad("after must contain 1-64 entries, got " + std::to_string(n));

    CursorTags tags;
    for (const std::string& cursor : query.after) {
        std::string_view c = cursor;
        std::size_t first = c.find(':');
        if (first == std::string_view::npos) return bad(std::string(CURSOR_FORM));
        std::string_view tag = c.substr(0, first);
        // The tag is checked before the colons are counted, so "a b:1:2:3" is refused for its tag,
        // not for its form.
        if (auto message = validate_tag(tag)) return bad(std::move(*message));
        std::size_t colons = static_cast<std::size_t>(std::count(c.begin(), c.end(), ':'));
        if (colons >= 3) return bad(std::string(CURSOR_FORM));
        std::size_t last = c.rfind(':');
        // With one colon, first and last are the same position and there is no run, so "a:7" skips
        // this test. With two, the run lies between them, and "a::7" fails because its run is
        // empty.
        if (colons == 2 && !is_hex_run(c.substr(first + 1, last - first - 1))) {
            return bad("after run must be 16 lowercase hex digits");
        }
        if (!is_u64(c.substr(last + 1))) return bad("after sequence must be a non-negative integer");
        if (!tags.insert(tag)) return bad("duplicate tag in after: '" + std::string(tag) + "'");
    }

    std::vector<std::string> names = parse_series_fields(query.fields);
    if (names.empty()) return bad("fields must name at least one field");
    // Empty pieces no longer count here, but a repeated name counts each time.
    if (names.size() > MAX_SERIES_FIELDS) return bad("fields must contain 1-" + std::to_string(MAX_SERIES_FIELDS) + " names");
    for (const std::string& name : names) {
        if (!is_field_name(name)) return bad("invalid field name '" + name + "'");
    }

    if (query.time && *query.time != "rfc3339" && *query.time != "offset") {
        return bad("invalid time '" + *query.time + "': must be 'rfc3339' or 'offset'");
    }
    if (query.limit) {
        if (*query.limit == 0) return bad("limit must be >= 1");
        if (*query.limit > MAX_SERIES_LIMIT) {
            return bad("limit " + std::to_string(*query.limit) + " exceeds maximum " + std::to_string(MAX_SERIES_LIMIT));
        }
    }

    ValidatedSeries v{.type = *type};
    v.request.type = std::string(wire_name(*type));
    // Moving is possible from here on because no later message needs the query's text.
    v.request.after = std::move(query.after);
    v.request.fields = std::move(names);
    v.request.time = std::move(query.time);
    v.request.limit = query.limit;
    return v;
}

}  // namespace brenvik::routes
