/*
 * Checks parse_double against the C library's strtod, bit for bit, over three kinds of text. A
 * fixed list covers the ends of the double range and long digit runs, a second test prints points
 * around halfway between neighbouring doubles, and a third builds random digit strings. All of
 * them go through expect_as_strtod, and the generators have fixed seeds, so a failure comes back
 * on the next run.
 */
#include "common/float_parse.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace brenvik {
namespace {

// The C library's strtod is correctly rounded on the platforms the tests run on; the
// module's reader must give the same bits.
void expect_as_strtod(const std::string& text) {
    const double want = std::strtod(text.c_str(), nullptr);
    const double got = parse_double(text);
    // Bits are compared because == would take -0 for 0 and so miss a lost sign.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want))
        << text << ": " << got << " instead of " << want;
}

TEST(ParseDouble, EdgesOfTheDoubleRangeAndOfRounding) {
    const std::string many_digits = "1." + std::string(900, '0') + "1";
    // Halfway between 2^53 and 2^53 + 2 but for a digit past the 800 the reader keeps.
    const std::string past_halfway = "9007199254740993." + std::string(820, '0') + "1";
    // Out-of-range texts are results here, not errors: 1e309 must read as infinity and 1e-400 as
    // zero, as strtod gives them.
    const char* const cases[] = {
        "0", "-0", "-0.0", "0.000e-5", "0e999999999", "1", "-1", "1.5", "0.1", "0.30000000000000004",
        "123456789012345678901234567890", "9007199254740992", "9007199254740993", "9007199254740995",
        "18446744073709551615", "18446744073709551616", "1e22", "1e23", "8.5e-23", "1.000000000000000000001",
        "1.7976931348623157e308", "1.7976931348623158e308", "1.7976931348623159e308", "1e309", "-1e400",
        "2.2250738585072011e-308", "2.2250738585072012e-308", "2.2250738585072014e-308",
        "4.9406564584124654e-324", "2.4703282292062327e-324", "2.4703282292062328e-324", "1e-400",
        "-2.4703282292062328e-324", "0.0000000000000000000000000000000000001234", "1E+2", "1e-0",
        "7.2057594037927933e16", "3.0517578125e-05", "5e-324", "1e99999999999",
    };
    for (const char* c : cases) expect_as_strtod(c);
    expect_as_strtod(many_digits);
    expect_as_strtod(past_halfway);
    // Without the final 1 this is an exact tie, which goes to the even neighbour 9007199254740992;
    // past_halfway must give 9007199254740994.
    expect_as_strtod("9007199254740993." + std::string(820, '0'));
    // The 1 stands for 1e-401, so the value is 0.1, although fraction and exponent are each
    // outside the double range when taken alone.
    expect_as_strtod("0." + std::string(400, '0') + "1e400");
}

// Exactly halfway between neighbouring doubles, and a digit either side of halfway: the
// cases a reader that rounds twice or drops digits gets wrong.
TEST(ParseDouble, HalfwayPointsOfRandomDoubles) {
    if (LDBL_MANT_DIG < 54) GTEST_SKIP() << "long double cannot hold a halfway point";
    std::mt19937_64 rng(20261216);
    char buf[128];
    for (int i = 0; i < 20000; ++i) {
        // The mask clears the sign and the lowest exponent bit, so the exponent field can't be all
        // ones and a is neither infinite nor NaN.
        double a = std::bit_cast<double>(rng() & 0x7fefffffffffffffULL);
        // Random bits mostly give extreme exponents; every fourth value is moved to a binary
        // exponent between -100 and 99.
        if (i % 4 == 0) a = std::ldexp(a, -std::ilogb(a) + static_cast<int>(rng() % 200) - 100);
        const double b = std::nextafter(a, INFINITY);
        const long double mid = (static_cast<long double>(a) + b) / 2;
        std::snprintf(buf, sizeof buf, "%.40Le", mid);
        expect_as_strtod(buf);
        std::snprintf(buf, sizeof buf, "%.25Le", mid);
        expect_as_strtod(buf);
        std::snprintf(buf, sizeof buf, "%.17e", a);
        expect_as_strtod(buf);
    }
}

TEST(ParseDouble, RandomDigitStrings) {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 50000; ++i) {
        std::string s = rng() % 2 ? "-" : "";
        const int digits = 1 + static_cast<int>(rng() % 30);
        // A point of 0 or of digits writes no '.', so plain integers occur too.
        const int point = static_cast<int>(rng() % (digits + 1));
        for (int k = 0; k < digits; ++k) {
            if (k == point && k > 0) s += '.';
            s += static_cast<char>('0' + rng() % 10);
        }
        // Exponents run from -350 to 349, far enough to overflow and to underflow.
        if (rng() % 2) s += "e" + std::to_string(static_cast<int>(rng() % 700) - 350);
        expect_as_strtod(s);
    }
}

}  // namespace
}  // namespace brenvik
