#pragma once
// The public web root certificate authorities, built into the executable so that TLS
// verification does not depend on the host's certificate store.

#include <string_view>

namespace brenvik {

extern const std::string_view CA_BUNDLE_PEM;  // PEM text of the bundle

}  // namespace brenvik
