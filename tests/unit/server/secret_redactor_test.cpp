#include "server/upstream/secret_redactor.hpp"

#include <gtest/gtest.h>

namespace brenvik {
namespace {

// Base64("brenvik:quorbanzel"), the credentials an echoed Authorization header carries.
constexpr std::string_view CREDENTIALS = "YnJlbnZpazpxdW9yYmFuemVs";

TEST(SecretRedactor, ReplacesTheSecretAndItsCredentialsAndLeavesNoStartAtACut) {
    struct Case {
        std::string_view secret;
        std::string text;
        bool cut_off;
        std::string_view shown;
        std::size_t cut;
    };
    const std::string creds(CREDENTIALS);
    const Case cases[] = {
        {"quorbanzel", "GET /api/v1/latest\r\nAuthorization: Basic " + creds + "\r\n\r\nsecret=quorbanzel", false,
         "GET /api/v1/latest\r\nAuthorization: Basic <redacted>\r\n\r\nsecret=<redacted>", 0},
        {"quorbanzel", "quorbanzelquorbanzel " + creds + creds, false, "<redacted><redacted> <redacted><redacted>", 0},
        {"quorbanzel", "unauthorized", true, "unauthorized", 0},
        // A cap that cut the credentials or the secret leaves none of its start shown.
        {"quorbanzel", "x Basic " + creds.substr(0, 16), true, "x Basic ", 16},
        {"quorbanzel", "x Basic Y", true, "x Basic ", 1},
        {"quorbanzel", "x quorb", true, "x ", 5},
        {"quorbanzel", "x quorbanzel", true, "x <redacted>", 0},
        // Without a cut, a start alone is only text.
        {"quorbanzel", "x quorb", false, "x quorb", 0},
        // Whole in the text but overlapping a start at the cut: shown redacted, not in part.
        {"abab", "xabab", true, "x<redacted>", 0},
        {"abab", "xababa", true, "x<redacted>", 1},
        // An empty secret is never sent, so nothing is redacted.
        {"", "x Basic YnJlbnZpazo=", true, "x Basic YnJlbnZpazo=", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const SecretRedactor::Shown shown = SecretRedactor(c.secret).redact(c.text, c.cut_off);
        EXPECT_EQ(shown.text, c.shown);
        EXPECT_EQ(shown.cut, c.cut);
    }
    const SecretRedactor::Shown none = SecretRedactor().redact("quorbanzel", true);
    EXPECT_EQ(none.text, "quorbanzel");
    EXPECT_EQ(none.cut, 0u);
}

}  // namespace
}  // namespace brenvik
