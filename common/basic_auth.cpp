/*
 * Turns bytes into Base64 in groups of three and builds the header value on top:
 * basic_authorization calls basic_credentials, which calls base64_encode; no state outlives a
 * call.
 */
#include "common/basic_auth.hpp"

#include <cstdint>

namespace brenvik {

std::string base64_encode(std::string_view bytes) {
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // The exact final length, groups rounded up: 4 bytes give 4 * (6 / 3) = 8 characters.
    out.reserve(4 * ((bytes.size() + 2) / 3));
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Without the unsigned char step, a byte from 0x80 on could sign-extend over its
        // neighbours' bits.
        const std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                                static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                                static_cast<unsigned char>(bytes[i + 2]);
        out += ALPHABET[v >> 18 & 63];
        out += ALPHABET[v >> 12 & 63];
        out += ALPHABET[v >> 6 & 63];
        out += ALPHABET[v & 63];
    }
    // One or two bytes remain, the missing bits zero: the single byte 0x4D becomes "TQ==". Empty
    // input skips this too.
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        out += ALPHABET[v >> 18 & 63];
        out += ALPHABET[v >> 12 & 63];
        out += rest == 2 ? ALPHABET[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

std::string basic_credentials(std::string_view secret) {
    std::string plain = "brenvik:";
    plain += secret;
    return base64_encode(plain);
}

std::string basic_authorization(std::string_view secret) { return "Basic " + basic_credentials(secret); }

}  // namespace brenvik
