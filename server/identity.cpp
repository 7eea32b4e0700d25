#include "server/identity.hpp"

#include "identity_build.hpp"

#include "common/sha256.hpp"

namespace brenvik::identity {
namespace {
// Kept as arrays in the executable's data rather than folded into the code, so the
// self-check reads exactly the bytes a patched binary would carry.
const char VERSION_RECORD[] = BRENVIK_BUILD_VERSION;
const char GIT_SHA_RECORD[] = BRENVIK_BUILD_GIT_SHA;
}  // namespace

std::string_view version() { return VERSION_RECORD; }
std::string_view git_sha() { return GIT_SHA_RECORD; }

std::string version_text() {
    std::string s(version());
    s += '-';
    s += git_sha();
    return s;
}

bool self_check() {
    // The build hashed "VERSION\nSHA"; a volatile read keeps the compiler from
    // answering from the literals.
    std::string records;
    const volatile char* v = VERSION_RECORD;
    for (; *v; ++v) records += *v;
    records += '\n';
    const volatile char* g = GIT_SHA_RECORD;
    for (; *g; ++g) records += *g;

    return sha256_hex(records) == BRENVIK_BUILD_IDENTITY_SHA256;
}

}  // namespace brenvik::identity
