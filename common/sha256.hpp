#pragma once
// SHA-256 (FIPS 180-4), for the build self-check: small enough that the check does not
// wake a whole crypto library at start-up.

#include <string>
#include <string_view>

namespace brenvik {

// Lower-case hexadecimal digest of `data`.
std::string sha256_hex(std::string_view data);

}  // namespace brenvik
