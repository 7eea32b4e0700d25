#pragma once
// TLS toward the upstream trusts the certificate authorities built into the executable
// and nothing else: not the host's store, not what the environment points OpenSSL at.
// They are read once, on the first TLS connection, into one OpenSSL store that every
// connection shares. Handed to curl as a blob instead, the bundle (about 200 KB) was
// copied for every call, plain HTTP ones included.

#include <curl/curl.h>

#include <cstddef>

namespace brenvik {

// Makes the transfers of `easy` verify TLS peers and their names against the built-in
// authorities only.
void trust_builtin_authorities(CURL* easy);

// The certificates the shared store holds (it is read on the first call).
std::size_t builtin_authority_count();

}  // namespace brenvik
