/*
 * Stamps a fixed set of browser security headers on a response, overwriting values already there.
 */
#include "server/http/security_headers.hpp"

namespace brenvik::http {

namespace {
constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";
// Pins the policy's length: an edit that changes the character count fails to compile until this
// number is updated too.
static_assert(CONTENT_SECURITY_POLICY.size() == 177);
}  // namespace

void security_headers(Response& r) {
    r.headers.set("Content-Security-Policy", CONTENT_SECURITY_POLICY);
    r.headers.set("X-Content-Type-Options", "nosniff");
    r.headers.set("X-Frame-Options", "DENY");
    r.headers.set("Referrer-Policy", "no-referrer");
    r.headers.set("Permissions-Policy", "camera=(), microphone=(), geolocation=()");
}

}  // namespace brenvik::http
