/*
 * Builds the CSV text of a range of buffer rows, with one column for each active attribute. The
 * header and the rows use the same active test, so the columns line up; names and times go through
 * append_cell, which quotes where needed.
 */
#include "engine/core/csv_export.hpp"

#include "engine/core/format.hpp"

#include "common/float_chars.hpp"

#include <cmath>
#include <cstdio>

namespace brenvik::engine {
namespace {

// "2024-05-01T12:00:10.250Z", the time rounded to the millisecond.
std::string utc_text(double seconds) {
    // Rounding the whole time before splitting it lets milliseconds carry: 10.9996 s becomes 11 s
    // and .000, not 10 s and .1000.
    const double ms = std::round(seconds * 1000.0);
    const double whole = std::floor(ms / 1000.0);
    const CivilTime c = civil_from_seconds(whole);
    char frac[8];
    std::snprintf(frac, sizeof frac, ".%03dZ", static_cast<int>(ms - whole * 1000.0));
    return date_ymd(c) + "T" + clock_hms(c) + frac;
}

}  // namespace

void append_cell(std::string& out, std::string_view cell) {
    // A cell that a spreadsheet could take as a formula gets an apostrophe inside quotes: =1+1
    // becomes "'=1+1".
    const bool formula = !cell.empty() && std::string_view("=+-@\t\r").find(cell.front()) != std::string_view::npos;
    const bool quote = formula || cell.find_first_of(",\"\r\n") != std::string_view::npos;
    if (!quote) {
        out += cell;
        return;
    }
    out += '"';
    if (formula) out += '\'';
    for (char ch : cell) {
        if (ch == '"') out += '"';
        out += ch;
    }
    out += '"';
}

std::string records_csv(const Panel& p, std::size_t first, std::size_t last) {
    const auto table = attributes_of(p.tag_type);
    std::string out = "timestamp,sequence";
    for (std::size_t a = 0; a < table.size(); ++a) {
        if (!(p.active >> a & 1U)) continue;
        out += ',';
        append_cell(out, std::string(table[a].name) + (is_rtt(p.tag_type, a) ? "_ms" : "_pps"));
    }
    out += "\r\n";
    const RateBuffer& b = p.buffer;
    // A last beyond the buffer is cut to its size; a first at or past that gives only the header.
    last = std::min(last, b.size());
    for (std::size_t r = first; r < last; ++r) {
        const double t = b.time_s[r];
        append_cell(out, std::isfinite(t) ? utc_text(t) : std::string(b.timestamp[r]));
        out += ',';
        out += std::to_string(b.sequence[r]);
        for (std::size_t a = 0; a < table.size(); ++a) {
            if (!(p.active >> a & 1U)) continue;
            out += ',';
            // Round trips are kept in nanoseconds and drawn in milliseconds.
            const double v = is_rtt(p.tag_type, a) ? b.value(a, r) / 1'000'000.0 : b.value(a, r);
            // A value that is not finite leaves its field empty; the comma is already written, so
            // later columns keep their place.
            if (std::isfinite(v)) out += double_text(v, FloatForm::Shortest);
        }
        out += "\r\n";
    }
    return out;
}

}  // namespace brenvik::engine
