#pragma once
// Number and time texts of the drawing: fixed decimals rounded from the double's exact
// binary value with exact ties to the even digit, and UTC clock and date labels.

#include <cstdint>
#include <string>

namespace brenvik::engine {

std::string fixed(double value, int decimals);

// Milliseconds from a nanosecond value: truncated to whole nanoseconds (negatives and
// NaN as 0), two decimals below 10, one below 100, none from 100.
std::string format_ms(double ns);

// One decimal below 100, none from 100.
std::string format_rate_label(double value);

struct CivilTime {
    std::int64_t year;
    int month, day, hour, minute, second;
};
// `seconds` rounded down to whole seconds, days before the epoch by floor division.
CivilTime civil_from_seconds(double seconds);

std::string clock_hms(const CivilTime& t);  // HH:MM:SS
std::string clock_hm(const CivilTime& t);   // HH:MM
std::string date_ymd(const CivilTime& t);   // YYYY-MM-DD

// A span of time in its two largest units, each rounded down so that it never claims more
// than there is: "42 s", "3 min 5 s", "2 h 10 min", "1 d 4 h"; negatives and NaN as "0 s".
std::string duration_words(double seconds);

}  // namespace brenvik::engine
