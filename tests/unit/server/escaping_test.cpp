/*
 * Pins the exact output of three text helpers, so that JSON placed in a script element and text
 * placed in HTML keep their meaning.
 */
#include "server/routes/escaping.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

using namespace brenvik::routes;

TEST(Escaping, JsonForScriptBlockCannotCloseTheElementAndKeepsTheValue) {
    const std::string json = R"({"a":"</script><script>alert(1)</script>","b":"<!--"})";
    const std::string out = json_for_script_block(json);
    // Each less-than sign turns into a JSON escape while > and / stay, which is enough to break up
    // both a closing tag and a comment opener.
    EXPECT_EQ(out, R"({"a":"\u003c/script>\u003cscript>alert(1)\u003c/script>","b":"\u003c!--"})");
    EXPECT_EQ(boost::json::parse(out), boost::json::parse(json));
}

// An entity already in the input is escaped again, and a single quote passes through unchanged.
TEST(Escaping, EscapeHtml) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {R"(<b class="x">&amp;</b>)", "&lt;b class=&quot;x&quot;&gt;&amp;amp;&lt;/b&gt;"},
        {"it's", "it's"},
        {"client \u2014 edge-1", "client \u2014 edge-1"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_html(c.in), c.out) << c.in;
}

TEST(Escaping, ReplaceAllReplacesEveryOccurrence) {
    EXPECT_EQ(replace_all("a __X__ b __X____X__", "__X__", "<1>"), "a <1> b <1><1>");
    EXPECT_EQ(replace_all("no placeholder", "__X__", "y"), "no placeholder");
    // The inserted value is not searched again.
    EXPECT_EQ(replace_all("__X__", "__X__", "__X____X__"), "__X____X__");
}
