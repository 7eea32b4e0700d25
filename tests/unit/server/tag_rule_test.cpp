/*
 * Runs a table of tags through validate_tag and compares the whole returned value, so the verdict
 * and the exact message text are both pinned; nullopt means the tag is accepted.
 */
#include "server/routes/tag_rule.hpp"

#include <gtest/gtest.h>

using brenvik::routes::validate_tag;

TEST(TagRule, LengthThenCharacters) {
    const std::string len_msg = "tag length must be 1-64 characters, got ";
    const std::string chars_msg = "tag must contain only [a-zA-Z0-9_-]";
    // Repeats a piece of several bytes, which the fill constructor of std::string cannot do.
    auto repeat = [](std::string_view piece, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += piece;
        return s;
    };
    struct Case {
        std::string tag;
        std::optional<std::string> error;
    };
    // 64 bytes pass and 65 fail, which fixes the upper bound. The last tag has only 5 bytes, so it
    // gets past the length rule and fails on its non-ASCII letter.
    const Case cases[] = {
        {"edge-1", std::nullopt},
        {"A_z-09", std::nullopt},
        {"x", std::nullopt},
        {std::string(64, 'a'), std::nullopt},
        {"", len_msg + "0"},
        {std::string(65, 'a'), len_msg + "65"},
        // Length counts bytes, and comes first: 33 two-byte letters are 66 bytes, and so
        // are 66 bytes that are no UTF-8 at all.
        {repeat("\xc3\xa9", 33), len_msg + "66"},
        {std::string(33, '\xC3') + std::string(33, '\xA9'), len_msg + "66"},
        {"edge 1", chars_msg},
        {"a.b", chars_msg},
        {"a:b", chars_msg},
        {"<script>", chars_msg},
        {"caf\xc3\xa9", chars_msg},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(validate_tag(c.tag), c.error);
    }
}
