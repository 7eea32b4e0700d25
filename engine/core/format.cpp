/*
 * Turns doubles into text for numbers, clock times, dates and spans. The rate and millisecond
 * texts go through fixed, which spells NaN and infinity itself and leaves finite values to printf.
 * Clock and date texts take two steps: civil_from_seconds splits epoch seconds into UTC calendar
 * fields with integer arithmetic, and the clock and date functions print those fields. No function
 * keeps state between calls.
 */
#include "engine/core/format.hpp"

#include <charconv>
#include <cstdio>
#include <cmath>
#include <iterator>
#include <limits>

namespace brenvik::engine {
namespace {

// Prints the last two digits only, so callers pass values from 0 to 99.
void pad2(std::string& out, int v) {
    out += static_cast<char>('0' + v / 10 % 10);
    out += static_cast<char>('0' + v % 10);
}

// Saturating like a float-to-integer cast that maps NaN to 0.
std::uint64_t to_u64(double v) {
    if (!(v > 0.0)) return 0;
    // The bound is 2^64; casting a double this large to a 64-bit integer is undefined, so it has
    // to be caught before the cast.
    if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

}  // namespace

std::string fixed(double value, int decimals) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // glibc's and musl's printf convert the exact binary value, exact ties to even; the
    // libc++ of the wasm toolchain has no floating-point to_chars.
    char buf[400];
    // The return value is the length of the full text, even if it did not fit, so the decimals
    // must keep it below the buffer's 400 bytes; the largest double already takes 309 digits
    // before the point. A negative return means failure and gives an empty string.
    const int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string format_ms(double ns) {
    const double ms = static_cast<double>(to_u64(ns)) / 1'000'000.0;
    // The number of decimals is chosen before rounding, so 9.996 ms prints as "10.00" and 99.96 ms
    // as "100.0".
    return fixed(ms, ms < 10.0 ? 2 : ms < 100.0 ? 1 : 0);
}

std::string format_rate_label(double value) { return fixed(value, value < 100.0 ? 1 : 0); }

CivilTime civil_from_seconds(double seconds) {
    // Timestamps hold four-digit years; anything far outside cannot be a real time.
    if (!(std::fabs(seconds) < 1e15)) seconds = 0.0;
    // Floor and the correction below keep times before the epoch in order: -0.5 becomes -1, then
    // day 0 with remainder -1, then day -1 with 86399 s, which is 1969-12-31 23:59:59.
    const auto whole = static_cast<std::int64_t>(std::floor(seconds));
    std::int64_t days = whole / 86400;
    std::int64_t rem = whole % 86400;
    if (rem < 0) {
        rem += 86400;
        days -= 1;
    }
    // Inverse of days_from_civil (400-year eras of 146097 days).
    const std::int64_t z = days + 719468;
    // Integer division truncates towards zero, so a negative day count is lowered first to get the
    // floor. For day 0 of the epoch, z is 719468, the era 4 and the day of the era 135080.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // The corrections take out the leap days, so that dividing by 365 gives the year of the era, 0
    // to 399. Day 135080 gives year 369 and, on the next line, day 306 of that year.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Years are counted from March here, which puts the leap day last; five months from March take
    // 153 days. Day 306 gives month index 10, which is January, and day 1.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const auto day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the March-based year before, so they add one: 369 + 1600 + 1
    // is 1970.
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return CivilTime{year, month, day, static_cast<int>(rem / 3600), static_cast<int>(rem / 60 % 60),
                     static_cast<int>(rem % 60)};
}

std::string clock_hms(const CivilTime& t) {
    std::string s;
    pad2(s, t.hour);
    s += ':';
    pad2(s, t.minute);
    s += ':';
    pad2(s, t.second);
    return s;
}

std::string clock_hm(const CivilTime& t) {
    std::string s;
    pad2(s, t.hour);
    s += ':';
    pad2(s, t.minute);
    return s;
}

std::string date_ymd(const CivilTime& t) {
    std::string s;
    char buf[24];
    std::int64_t y = t.year;
    // The sign is written before the padding, so the year -5 reads "-0005".
    if (y < 0) {
        s += '-';
        y = -y;
    }
    const auto r = std::to_chars(buf, buf + sizeof buf, y);
    const std::string digits(buf, r.ptr);
    if (digits.size() < 4) s.append(4 - digits.size(), '0');
    s += digits;
    s += '-';
    pad2(s, t.month);
    s += '-';
    pad2(s, t.day);
    return s;
}

std::string duration_words(double seconds) {
    struct Unit {
        std::int64_t seconds;
        const char* word;
    };
    constexpr Unit UNITS[] = {{86400, "d"}, {3600, "h"}, {60, "min"}, {1, "s"}};
    // Beyond a hundred years the text stops being a duration anyone reads.
    const std::int64_t total = seconds > 0.0 ? static_cast<std::int64_t>(std::fmin(seconds, 3.2e9)) : 0;
    // Stops short of the last unit because the body reads the one after it; spans below a minute
    // fall through to the plain seconds at the end.
    for (std::size_t u = 0; u + 1 < std::size(UNITS); ++u) {
        if (total < UNITS[u].seconds) continue;
        // Both parts are cut, not rounded: 7890 s leaves 690 s after 2 h, which is 11 min, and the
        // last 30 s are dropped. An exact hour reads "1 h 0 min".
        const std::int64_t rest = total % UNITS[u].seconds / UNITS[u + 1].seconds;
        return std::to_string(total / UNITS[u].seconds) + " " + UNITS[u].word + " " + std::to_string(rest) + " " +
               UNITS[u + 1].word;
    }
    return std::to_string(total) + " s";
}

}  // namespace brenvik::engine
