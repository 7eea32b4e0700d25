#include "common/basic_auth.hpp"

#include <gtest/gtest.h>

namespace brenvik {
namespace {

TEST(BasicAuth, Base64OfEveryPaddingAndHighBytes) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    // The RFC 4648 vectors, then bytes above 0x7f, which must not sign-extend.
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xff\xfe\xfd", "//79"},
        {"\x80", "gA=="},
        {std::string_view("\0\xfb", 2), "APs="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(base64_encode(c.in), c.out);
    }
}

}  // namespace
}  // namespace brenvik
