/*
 * Runs validate_tag over a table of tags and compares the whole result, where nullopt means
 * accepted and a string is the exact refusal text.
 */
#include "server/routes/tag_rule.hpp"

#include <gtest/gtest.h>

using brenvik::routes::validate_tag;

TEST(TagRule, AcceptsAndRejects) {
    // The measured length is appended to this text. Length is judged before characters: the
    // 66-byte tag also holds forbidden bytes, yet its error is about length.
    const std::string len_msg = "tag length must be 1-64 characters, got ";
    const std::string chars_msg = "tag must contain only [a-zA-Z0-9_-]";
    struct Case {
        std::string tag;
        std::optional<std::string> error;
    } cases[] = {
        {"edge-1", std::nullopt},
        {"A_z-09", std::nullopt},
        {"x", std::nullopt},
        {std::string(64, 'a'), std::nullopt},
        {"", len_msg + "0"},
        {std::string(65, 'a'), len_msg + "65"},
        {"edge 1", chars_msg},
        {"a.b", chars_msg},
        {"<script>", chars_msg},
        // Length counts bytes: 33 two-byte letters are 66 bytes.
        {[] { std::string s; for (int i = 0; i < 33; ++i) s += "\xc3\xa9"; return s; }(), len_msg + "66"},
        {"caf\xc3\xa9", chars_msg},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(validate_tag(c.tag), c.error);
    }
}
