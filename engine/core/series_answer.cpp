#include "series_answer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace brenvik::engine {
namespace {

using json::field;

constexpr std::array SERIES_ENTRY_FIELDS{
    field<&SeriesEntry::tag>("tag"),
    field<&SeriesEntry::cursor>("cursor"),
    field<&SeriesEntry::run>("run"),
    field<&SeriesEntry::reset>("reset"),
    field<&SeriesEntry::next>("next"),
    field<&SeriesEntry::min_sequence>("min_sequence"),
    field<&SeriesEntry::max_sequence>("max_sequence"),
    field<&SeriesEntry::gap>("gap"),
    field<&SeriesEntry::truncated>("truncated"),
    field<&SeriesEntry::timestamp>("timestamp"),
    field<&SeriesEntry::sequence>("sequence"),
    field<&SeriesEntry::restart>("restart"),
};
constexpr auto SERIES_ENTRY_SORTED = json::sorted_order(SERIES_ENTRY_FIELDS);
constexpr json::RecordDesc SERIES_ENTRY_RECORD{
    .expecting = "struct SeriesEntry",
    .fields = SERIES_ENTRY_FIELDS,
    .unknown = json::Unknown::Collect,
    .columns = [](void* r) { return &static_cast<SeriesEntry*>(r)->columns; },
    .ccolumns = [](const void* r) { return &static_cast<const SeriesEntry*>(r)->columns; },
    .sorted = SERIES_ENTRY_SORTED,
};

constexpr std::array SERIES_ENVELOPE_FIELDS{
    field<&SeriesEnvelope::fields>("fields"),   field<&SeriesEnvelope::series>("series"),
    field<&SeriesEnvelope::missing>("missing"), field<&SeriesEnvelope::busy>("busy"),
    field<&SeriesEnvelope::failed>("failed"),
};
constexpr auto SERIES_ENVELOPE_SORTED = json::sorted_order(SERIES_ENVELOPE_FIELDS);
constexpr json::RecordDesc SERIES_ENVELOPE_RECORD{
    .expecting = "struct SeriesEnvelope", .fields = SERIES_ENVELOPE_FIELDS, .sorted = SERIES_ENVELOPE_SORTED};

constexpr double ABSENT = std::numeric_limits<double>::quiet_NaN();

// Steps over one compact JSON value of any shape starting at `p`; returns where it ends.
const char* skip_value(const char* p, const char* end) {
    int depth = 0;
    bool in_string = false;
    for (; p < end; ++p) {
        const char c = *p;
        if (in_string) {
            if (c == '\\') {
                ++p;
            } else if (c == '"') {
                in_string = false;
                if (depth == 0) return p + 1;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            if (depth == 0) return p;  // the end of the enclosing array
            if (--depth == 0) return p + 1;
        } else if (c == ',' && depth == 0) {
            return p;
        }
    }
    return end;
}

// Plain integers, nearly every value of a column, without the library's float parser.
const char* read_number(const char* p, const char* end, double& out) {
    const char* start = p;
    std::uint64_t v = 0;
    int digits = 0;
    while (p < end && *p >= '0' && *p <= '9' && digits < 19) {
        v = v * 10 + static_cast<std::uint64_t>(*p - '0');
        ++p;
        ++digits;
    }
    if (digits > 0 && (p == end || *p == ',' || *p == ']')) {
        out = static_cast<double>(v);
        return p;
    }
    // Negative, fractional, exponent or long: the text is valid JSON, so strtod reads it
    // and stops at the separator (the column's text ends in ']', never past the buffer).
    char* stop = nullptr;
    out = std::strtod(start, &stop);
    if (stop == start) {
        out = ABSENT;
        return skip_value(start + 1, end);
    }
    return stop;
}

}  // namespace

const json::RecordDesc& json_record(const SeriesEntry*) { return SERIES_ENTRY_RECORD; }
const json::RecordDesc& json_record(const SeriesEnvelope*) { return SERIES_ENVELOPE_RECORD; }

std::vector<double> value_column(const SeriesEntry& entry, std::string_view name, std::size_t rows) {
    std::vector<double> out(rows, ABSENT);
    const auto it = std::lower_bound(entry.columns.begin(), entry.columns.end(), name,
                                     [](const auto& kv, std::string_view k) { return kv.first < k; });
    if (it == entry.columns.end() || it->first != name) return out;
    const std::string& text = it->second;
    const char* p = text.data();
    const char* end = p + text.size();
    if (p == end || *p != '[') return out;
    ++p;
    for (std::size_t row = 0; row < rows && p < end && *p != ']'; ++row) {
        const char c = *p;
        if ((c >= '0' && c <= '9') || c == '-') {
            double v;
            p = read_number(p, end, v);
            if (std::isfinite(v)) out[row] = v;
        } else {
            p = skip_value(p, end);  // null, or a value that is not a number
        }
        if (p < end && *p == ',') ++p;
    }
    return out;
}

}  // namespace brenvik::engine
