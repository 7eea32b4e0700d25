#pragma once
// The build identity: package version and source revision, fixed at build time.

#include <string>
#include <string_view>

namespace brenvik::identity {

std::string_view version();   // "0.31.1"
std::string_view git_sha();   // seven hexadecimal digits
std::string version_text();   // "0.31.1-0416837"

// Guards the two identity records against modification of the executable: their digest
// is recomputed and compared with the one the build recorded. Returns false on mismatch.
bool self_check();

}  // namespace brenvik::identity
