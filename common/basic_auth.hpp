#pragma once
// The Authorization value both ends of an upstream call agree on: HTTP Basic with the
// user "brenvik" and the shared secret as the password.

#include <string>
#include <string_view>

namespace brenvik {

// Standard Base64: the "+" and "/" alphabet, "=" padding.
std::string base64_encode(std::string_view bytes);

// Base64("brenvik:" + secret): the credentials of the header value; the secret is taken
// byte for byte.
std::string basic_credentials(std::string_view secret);

// "Basic " + basic_credentials(secret).
std::string basic_authorization(std::string_view secret);

}  // namespace brenvik
