#pragma once
// Stateless mixing: every simulated value is a function of (seed, tag, stream, index),
// so nothing generated has to be stored.

#include <cstdint>

namespace brenvik::sim {

// SplitMix64's finaliser: full avalanche, cheap, good enough for simulated noise.
constexpr std::uint64_t mix64(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

constexpr std::uint64_t hash2(std::uint64_t a, std::uint64_t b) { return mix64(a ^ mix64(b)); }
constexpr std::uint64_t hash3(std::uint64_t a, std::uint64_t b, std::uint64_t c) { return hash2(hash2(a, b), c); }
constexpr std::uint64_t hash4(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
    return hash2(hash3(a, b, c), d);
}

// A value in [0, n); 0 when n is 0.
constexpr std::uint64_t below(std::uint64_t h, std::uint64_t n) { return n == 0 ? 0 : h % n; }

}  // namespace brenvik::sim
