#include "common/float_parse.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace brenvik {
namespace {

// Powers of ten a double holds exactly.
constexpr double EXACT_POWERS[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A decimal number 0.d[0]d[1]...d[nd-1] x 10^dp, digits as values 0-9, shifted by powers of
// two until its integer part holds the 53 bits of the double; `truncated` records nonzero
// digits dropped past the last kept one, which only decides exact halfway cases.
struct Decimal {
    static constexpr int MAX_DIGITS = 800;
    static constexpr unsigned MAX_SHIFT = 60;  // 10 x 2^60 still fits in 64 bits

    std::uint8_t d[MAX_DIGITS];
    int nd = 0;
    int dp = 0;
    bool truncated = false;

    void trim() {
        while (nd > 0 && d[nd - 1] == 0) --nd;
        if (nd == 0) dp = 0;
    }

    // Times 2^k, k <= MAX_SHIFT: digits are made from the last one up, into room for the 19
    // digits 2^60 can add.
    void left_shift(unsigned k) {
        std::uint8_t out[MAX_DIGITS + 19];
        int w = nd + 19;
        const int end = w;
        std::uint64_t n = 0;
        for (int r = nd - 1; r >= 0; --r) {
            n += static_cast<std::uint64_t>(d[r]) << k;
            out[--w] = static_cast<std::uint8_t>(n % 10);
            n /= 10;
        }
        for (; n > 0; n /= 10) out[--w] = static_cast<std::uint8_t>(n % 10);
        const int count = end - w;
        dp += count - nd;
        nd = std::min(count, MAX_DIGITS);
        for (int i = nd; i < count; ++i) truncated = truncated || out[w + i] != 0;
        std::copy(out + w, out + w + nd, d);
        trim();
    }

    // Divided by 2^k, k <= MAX_SHIFT.
    void right_shift(unsigned k) {
        int r = 0;
        int w = 0;
        std::uint64_t n = 0;
        for (; (n >> k) == 0; ++r) {
            if (r >= nd) {
                if (n == 0) {
                    nd = 0;
                    return;
                }
                for (; (n >> k) == 0; ++r) n *= 10;
                break;
            }
            n = n * 10 + d[r];
        }
        dp -= r - 1;
        const std::uint64_t mask = (std::uint64_t{1} << k) - 1;
        for (; r < nd; ++r) {
            const std::uint64_t digit = n >> k;
            n &= mask;
            d[w++] = static_cast<std::uint8_t>(digit);
            n = n * 10 + d[r];
        }
        for (; n > 0; n *= 10) {
            const std::uint64_t digit = n >> k;
            n &= mask;
            if (w < MAX_DIGITS) {
                d[w++] = static_cast<std::uint8_t>(digit);
            } else if (digit > 0) {
                truncated = true;
            }
        }
        nd = w;
        trim();
    }

    void shift(int k) {
        if (nd == 0) return;
        for (; k > static_cast<int>(MAX_SHIFT); k -= MAX_SHIFT) left_shift(MAX_SHIFT);
        for (; k < -static_cast<int>(MAX_SHIFT); k += MAX_SHIFT) right_shift(MAX_SHIFT);
        if (k > 0) left_shift(static_cast<unsigned>(k));
        if (k < 0) right_shift(static_cast<unsigned>(-k));
    }

    // The integer part, rounded half to even on the digits after it.
    std::uint64_t rounded_integer() const {
        if (dp > 20) return ~std::uint64_t{0};
        std::uint64_t n = 0;
        int i = 0;
        for (; i < dp && i < nd; ++i) n = n * 10 + d[i];
        for (; i < dp; ++i) n *= 10;
        if (dp >= 0 && dp < nd) {
            const bool halfway = d[dp] == 5 && dp + 1 == nd;
            if (halfway ? truncated || (dp > 0 && d[dp - 1] % 2 == 1) : d[dp] >= 5) ++n;
        }
        return n;
    }
};

// Binary powers the shifts take to bring the decimal point near the digits: 2^powtab[i]
// is below 10^i.
constexpr int POWTAB[] = {1, 3, 6, 9, 13, 16, 19, 23, 26};
constexpr int POWTAB_SIZE = static_cast<int>(std::size(POWTAB));

constexpr int BIAS = -1023;
constexpr int MANT_BITS = 52;
constexpr int EXP_LIMIT = 2047;

// The bits of the nearest double to the (positive) decimal, ties to even.
std::uint64_t decimal_bits(Decimal& dec) {
    if (dec.nd == 0) return 0;
    if (dec.dp > 310) return std::uint64_t{EXP_LIMIT} << MANT_BITS;
    if (dec.dp < -330) return 0;
    int exp = 0;
    while (dec.dp > 0) {
        const int n = dec.dp >= POWTAB_SIZE ? 27 : POWTAB[dec.dp];
        dec.shift(-n);
        exp += n;
    }
    while (dec.dp < 0 || (dec.dp == 0 && dec.d[0] < 5)) {
        const int n = -dec.dp >= POWTAB_SIZE ? 27 : POWTAB[-dec.dp];
        dec.shift(n);
        exp -= n;
    }
    // Now in [0.5, 1); a double's significand is in [1, 2).
    --exp;
    if (exp < BIAS + 1) {
        const int n = BIAS + 1 - exp;
        dec.shift(-n);
        exp += n;
    }
    if (exp - BIAS >= EXP_LIMIT) return std::uint64_t{EXP_LIMIT} << MANT_BITS;
    dec.shift(1 + MANT_BITS);
    std::uint64_t mant = dec.rounded_integer();
    if (mant == std::uint64_t{2} << MANT_BITS) {  // rounding carried into a new bit
        mant >>= 1;
        ++exp;
        if (exp - BIAS >= EXP_LIMIT) return std::uint64_t{EXP_LIMIT} << MANT_BITS;
    }
    if ((mant & (std::uint64_t{1} << MANT_BITS)) == 0) exp = BIAS;  // subnormal
    return (mant & ((std::uint64_t{1} << MANT_BITS) - 1)) |
           (static_cast<std::uint64_t>(exp - BIAS) << MANT_BITS);
}

}  // namespace

double parse_double(std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    const bool negative = p != end && *p == '-';
    if (negative) ++p;

    Decimal dec;
    // Up to 19 significant digits also as an integer, for the exact path; `significant`
    // counts those the decimal drops past its last one too.
    std::uint64_t mantissa = 0;
    int significant = 0;
    bool dot = false;
    for (; p != end; ++p) {
        if (*p == '.') {
            dot = true;
            dec.dp = significant;
            continue;
        }
        if (*p < '0' || *p > '9') break;
        const int digit = *p - '0';
        if (digit == 0 && dec.nd == 0) {  // leading zeros only move the point
            --dec.dp;
            continue;
        }
        if (dec.nd < Decimal::MAX_DIGITS) {
            dec.d[dec.nd++] = static_cast<std::uint8_t>(digit);
        } else if (digit != 0) {
            dec.truncated = true;
        }
        if (significant < 19) mantissa = mantissa * 10 + static_cast<std::uint64_t>(digit);
        ++significant;
    }
    if (!dot) dec.dp = significant;
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        const bool minus = p != end && *p == '-';
        if (p != end && (*p == '-' || *p == '+')) ++p;
        int e = 0;
        for (; p != end && *p >= '0' && *p <= '9'; ++p) {
            if (e < 100000) e = e * 10 + (*p - '0');
        }
        dec.dp += minus ? -e : e;
    }

    double value;
    // The integer and the power of ten are both exact, so one multiplication or division
    // rounds once, as the slow path would.
    const int exp10 = dec.dp - dec.nd;
    if (dec.nd == 0) {
        value = 0.0;
    } else if (significant <= 19 && mantissa <= (std::uint64_t{1} << 53) && exp10 >= -22 && exp10 <= 22) {
        const double m = static_cast<double>(mantissa);
        value = exp10 < 0 ? m / EXACT_POWERS[-exp10] : m * EXACT_POWERS[exp10];
    } else {
        const std::uint64_t bits = decimal_bits(dec);
        std::memcpy(&value, &bits, sizeof value);  // no std::bit_cast in Emscripten's libc++
    }
    return negative ? -value : value;
}

}  // namespace brenvik
