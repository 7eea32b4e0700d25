/*
 * Runs the command line parser on word lists and checks which of two outcomes it returns: a Cli
 * with the settings, or an Exit with a status and the text for stdout and stderr. Accepted forms
 * are compared by their settings, rejected ones by their full error text. Help and version also
 * end in an Exit, but with status 0 and their text in out.
 */
#include "server/cli.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace brenvik::cli {
namespace {

// The words start with the first real argument, not the program name: "serve" alone is rejected as
// unexpected. Taking a vector lets the tests pass braced lists, and it keeps the words' array
// alive during the call.
std::variant<Cli, Exit> parse_words(std::vector<std::string_view> words) { return parse(words); }

TEST(Cli, AcceptsTheOptionForms) {
    struct Case {
        std::vector<std::string_view> args;
        // Three states: nullopt when --config is absent, an empty string when it has no value, and
        // otherwise the path. Merging the first two would lose the request for the template.
        std::optional<std::string> config;
        log::Format format;
    };
    const Case cases[] = {
        {{}, std::nullopt, log::Format::Pretty},
        {{"--config"}, "", log::Format::Pretty},
        {{"--config="}, "", log::Format::Pretty},
        {{"--config", "a.json"}, "a.json", log::Format::Pretty},
        {{"--config=a.json"}, "a.json", log::Format::Pretty},
        // The next word is an option, so --config has no value and prints the template.
        {{"--config", "--log-format", "json"}, "", log::Format::Json},
        {{"--log-format=json", "--config", "x"}, "x", log::Format::Json},
        {{"--log-format", "pretty"}, std::nullopt, log::Format::Pretty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        auto r = parse_words(c.args);
        // The streamed std::get runs only when the assertion fails, when r does hold an Exit; on
        // success it would throw.
        ASSERT_TRUE(std::holds_alternative<Cli>(r)) << std::get<Exit>(r).err;
        EXPECT_EQ(std::get<Cli>(r).config, c.config);
        EXPECT_EQ(std::get<Cli>(r).log_format, c.format);
    }
}

TEST(Cli, RejectsWithTheParserWordingAndStatusTwo) {
    // The leading newline leaves a blank line between the error, or its tip, and the usage. The
    // tail for values has none, since the list of values follows the error line directly.
    const std::string usage_tail = "\nUsage: brenvik [OPTIONS]\n\nFor more information, try '--help'.\n";
    const std::string values_tail = "  [possible values: pretty, json]\n\nFor more information, try '--help'.\n";
    struct Case {
        std::vector<std::string_view> args;
        // Compared byte for byte, so a change in wording, spacing or final newline fails. Values
        // are case-sensitive ("JSON" is refused), and repeating an option is an error even when
        // its two spellings differ, as with "--log-format json" and "--log-format=pretty".
        std::string err;
    };
    const Case cases[] = {
        {{"--log-format", "xml"}, "error: invalid value 'xml' for '--log-format <LOG_FORMAT>'\n" + values_tail},
        {{"--log-format", "JSON"}, "error: invalid value 'JSON' for '--log-format <LOG_FORMAT>'\n" + values_tail},
        {{"--log-format"},
         "error: a value is required for '--log-format <LOG_FORMAT>' but none was supplied\n" + values_tail},
        {{"--frobnicate"}, "error: unexpected argument '--frobnicate' found\n" + usage_tail},
        {{"serve"}, "error: unexpected argument 'serve' found\n" + usage_tail},
        {{"--confg", "x"},
         "error: unexpected argument '--confg' found\n\n  tip: a similar argument exists: '--config'\n" + usage_tail},
        {{"--config", "a", "--config", "b"},
         "error: the argument '--config [<CONFIG>]' cannot be used multiple times\n" + usage_tail},
        {{"--log-format", "json", "--log-format=pretty"},
         "error: the argument '--log-format <LOG_FORMAT>' cannot be used multiple times\n" + usage_tail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        auto r = parse_words(c.args);
        ASSERT_TRUE(std::holds_alternative<Exit>(r));
        const Exit& e = std::get<Exit>(r);
        EXPECT_EQ(e.status, 2);
        EXPECT_EQ(e.out, "");
        EXPECT_EQ(e.err, c.err);
    }
}

TEST(Cli, HelpAndVersionGoToStdoutWithStatusZero) {
    // If the parser returned a Cli here, std::get would throw and fail the test.
    auto version = std::get<Exit>(parse_words({"-V"}));
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "brenvik 0.31.1-0416837\n");
    // The version request is answered before the unknown word after it is reported, so "--bogus"
    // causes no error.
    EXPECT_EQ(std::get<Exit>(parse_words({"--version", "--bogus"})).out, version.out);

    auto brief = std::get<Exit>(parse_words({"-h"}));
    EXPECT_EQ(brief.status, 0);
    EXPECT_TRUE(brief.out.starts_with("Statistics dashboard for morvantile\n\nUsage: brenvik [OPTIONS]\n\nOptions:\n"));
    EXPECT_NE(brief.out.find("[default: pretty] [possible values: pretty, json]"), std::string::npos);
    EXPECT_NE(brief.out.find("Print help (see more with '--help')"), std::string::npos);

    auto full = std::get<Exit>(parse_words({"--help"}));
    // These pieces must appear in this order, with any text between them. The layout and line
    // wrapping can change without breaking the test.
    const std::string_view expected_order[] = {
        "--config [<CONFIG>]",
        "Path to JSON configuration file (no arg = print template and exit)",
        "--log-format <LOG_FORMAT>",
        "Log output format: \"pretty\" (human-readable) or \"json\" (structured)",
        "Possible values:",
        "- pretty: Human-readable log output (default)",
        "- json: Structured JSON log output for log aggregation systems",
        "[default: pretty]",
        "-h, --help",
        "Print help (see a summary with '-h')",
        "-V, --version",
        "Print version",
    };
    std::size_t at = 0;
    for (auto piece : expected_order) {
        auto found = full.out.find(piece, at);
        ASSERT_NE(found, std::string::npos) << piece;
        // The next search starts behind this match, so a piece that occurs only earlier in the
        // text does not count. The assertion above must stop the test first, because adding to
        // npos would wrap round to a small offset.
        at = found + piece.size();
    }
}

}  // namespace
}  // namespace brenvik::cli
