// The built-in authorities reach the shared OpenSSL store whole: every certificate of
// the embedded bundle, so that no trusted service is refused for a certificate left out.
#include "server/upstream/ca_bundle.hpp"
#include "server/upstream/trust_store.hpp"

#include <gtest/gtest.h>

namespace brenvik {
namespace {

TEST(TrustStore, HoldsEveryCertificateOfTheBundle) {
    std::size_t in_bundle = 0;
    for (std::size_t at = CA_BUNDLE_PEM.find("-----BEGIN CERTIFICATE-----"); at != std::string_view::npos;
         at = CA_BUNDLE_PEM.find("-----BEGIN CERTIFICATE-----", at + 1)) {
        ++in_bundle;
    }
    ASSERT_GT(in_bundle, 50u);
    EXPECT_EQ(builtin_authority_count(), in_bundle);
}

}  // namespace
}  // namespace brenvik
