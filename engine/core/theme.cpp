/*
 * Parses a canvas theme from JSON given either as an object with named colours or as an array of
 * seven in fixed order. Both forms are read into the same struct of optionals, so a single check
 * decides whether the theme is complete. Failures come back as error text, never as a partly
 * filled theme.
 */
#include "engine/core/theme.hpp"

#include "common/json_reader.hpp"

#include <array>
#include <optional>
#include <vector>

namespace brenvik::engine {
namespace {

// The member order is also the element order of the array form. Each colour is optional and
// Defaulted below, so an absent one gets past the reader and is reported by parse_canvas_theme in
// its own words.
struct ThemeColorsJson {
    std::optional<std::string> bg, grid, axis, crosshair, edge, fetching, dim;
};

using json::field;
using json::Need;
constexpr std::array THEME_FIELDS{
    field<&ThemeColorsJson::bg>("bg", Need::Defaulted),
    field<&ThemeColorsJson::grid>("grid", Need::Defaulted),
    field<&ThemeColorsJson::axis>("axis", Need::Defaulted),
    field<&ThemeColorsJson::crosshair>("crosshair", Need::Defaulted),
    field<&ThemeColorsJson::edge>("edge", Need::Defaulted),
    field<&ThemeColorsJson::fetching>("fetching", Need::Defaulted),
    field<&ThemeColorsJson::dim>("dim", Need::Defaulted),
};
constexpr auto THEME_SORTED = json::sorted_order(THEME_FIELDS);
constexpr json::RecordDesc THEME_RECORD{
    .expecting = "struct ThemeColorsJson", .fields = THEME_FIELDS, .sorted = THEME_SORTED};
const json::RecordDesc& json_record(const ThemeColorsJson*) { return THEME_RECORD; }

constexpr std::string_view INVALID = "set_canvas_theme: invalid JSON: ";

// Looks only at the first character that is not JSON whitespace. Empty or blank text answers
// false, which leaves the object reader to report the error.
bool starts_array(std::string_view text) {
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        return c == '[';
    }
    return false;
}

}  // namespace

Result<CanvasTheme, std::string> parse_canvas_theme(std::string_view text) {
    ThemeColorsJson t;
    if (starts_array(text)) {
        auto list = json::read<std::vector<std::optional<std::string>>>(text);
        if (!list) return Err{std::string(INVALID) + list.error()};
        // Must come before the indexing below, which reads elements 0 to 6 unchecked.
        if (list->size() != 7) {
            return Err{std::string(INVALID) + "invalid length " + std::to_string(list->size()) +
                       ", expected struct ThemeColorsJson with 7 elements"};
        }
        auto& v = *list;
        t = ThemeColorsJson{v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
    } else {
        auto read = json::read<ThemeColorsJson>(text);
        if (!read) return Err{std::string(INVALID) + read.error()};
        t = std::move(*read);
    }
    // Makes the dereferences below valid. Only absence is tested: an empty string counts as
    // present, and colour syntax is not examined.
    if (!t.bg || !t.grid || !t.axis || !t.crosshair || !t.edge || !t.fetching || !t.dim) {
        return Err{std::string("set_canvas_theme: missing required fields")};
    }
    return CanvasTheme{*t.bg, *t.grid, *t.axis, *t.crosshair, *t.edge, *t.fetching, *t.dim};
}

}  // namespace brenvik::engine
