/*
 * Checks the logger along the path of an event: a Filter, parsed from directives or taken from the
 * environment, decides whether the event passes, the logging macros build its message and fields
 * only if it does, and format_line turns them into one line of pretty or JSON text. The layout
 * tests call format_line directly and need no installed logger. Two tests touch state of the whole
 * process: one sets environment variables and leaves them unset, the other installs a filter and
 * ends by installing the info filter.
 */
#include "shell/log.hpp"

#include "common/text.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace brenvik::log {
namespace {

// A fixed time handed to format_line, so that expected lines can be compared whole.
constexpr std::string_view TS = "2025-01-31T08:15:00.123456Z";

TEST(LogFilter, DirectivesDecideByMostSpecificTarget) {
    struct Case {
        std::string_view directives;
        Level level;
        std::string_view target;
        bool enabled;
    };
    // A directive covers its own target and the paths below it after `::`, so `brenvik=debug`
    // takes in `brenvik::routes::index` but not `brenvikish`. Where several match, the more
    // specific one decides, whether it lowers or raises the threshold. A target that no directive
    // matches is off, and a target named without a level passes even trace.
    const Case cases[] = {
        {"info", Level::Info, "brenvik", true},
        {"info", Level::Debug, "brenvik", false},
        {"warn", Level::Info, "brenvik", false},
        {"warn", Level::Error, "brenvik::routes::api", true},
        {"DEBUG", Level::Debug, "anything", true},
        {"brenvik=debug", Level::Debug, "brenvik::routes::index", true},
        {"brenvik=debug", Level::Info, "other", false},
        {"brenvik=debug", Level::Debug, "brenvikish", false},
        {"brenvik=debug,brenvik::routes::api=info", Level::Debug, "brenvik::routes::api", false},
        {"brenvik=debug,brenvik::routes::api=info", Level::Debug, "brenvik::morv_client", true},
        {"info,brenvik::http=trace", Level::Trace, "brenvik::http::trace", true},
        {"off", Level::Error, "brenvik", false},
        {"trace,brenvik::http=off", Level::Error, "brenvik::http::trace", false},
        {"trace,brenvik::http=off", Level::Trace, "brenvik::routes", true},
        {"brenvik", Level::Trace, "brenvik", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.directives) + " " + std::string(c.target));
        auto f = Filter::parse(c.directives);
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(f->enabled(c.level, c.target), c.enabled);
    }
    // One bad directive rejects the whole list: `brenvik=debug,x=y` gives no filter although its
    // first half is valid.
    for (std::string_view bad : {"", "brenvik=loud", "=info", "a b=info", "brenvik=debug,x=y"}) {
        EXPECT_FALSE(Filter::parse(bad).has_value()) << bad;
    }
}

TEST(LogFilter, ComesFromBrenvikLogAlone) {
    struct Case {
        const char* brenvik_log;  // null: unset
        const char* rust_log;
        Level lowest;  // the least severe level that passes
    };
    const Case cases[] = {
        {nullptr, nullptr, Level::Info},
        {nullptr, "debug", Level::Info},  // another program's variable is not ours
        {"debug", "off", Level::Debug},
        {"brenvik=loud", "trace", Level::Info},  // unparsable: the default
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.brenvik_log ? c.brenvik_log : "(unset)") + " / " + (c.rust_log ? c.rust_log : "(unset)"));
        // The last argument lets setenv replace the value left by the case before; a null case has
        // to remove that value instead, or it would still be read.
        c.brenvik_log ? ::setenv("BRENVIK_LOG", c.brenvik_log, 1) : ::unsetenv("BRENVIK_LOG");
        c.rust_log ? ::setenv("RUST_LOG", c.rust_log, 1) : ::unsetenv("RUST_LOG");
        const Filter f = filter_from_env();
        EXPECT_TRUE(f.enabled(c.lowest, "brenvik"));
        // Relies on levels being numbered upward with severity: one less than Info is Debug, which
        // must not pass. Together with the line above this pins the threshold from both sides.
        EXPECT_FALSE(f.enabled(static_cast<Level>(static_cast<int>(c.lowest) - 1), "brenvik"));
    }
    ::unsetenv("BRENVIK_LOG");
    ::unsetenv("RUST_LOG");
}

// A dropped event costs one filter check: its message and fields are never built.
TEST(LogEvent, MessageAndFieldsAreBuiltOnlyWhenTheEventPasses) {
    // Gives the events below two separate reasons to be dropped: a level under warn, and a target
    // that is switched off whatever the level.
    install(*Filter::parse("warn,brenvik::quiet=off"), Format::Json, false);
    int built = 0;
    // Makes evaluation visible: each message or field value that gets built adds one to `built`.
    auto counted = [&built](std::string_view v) {
        ++built;
        return std::string(v);
    };
    BRENVIK_INFO("brenvik", counted("below the threshold"), {display("f", counted("v"))});
    BRENVIK_ERROR("brenvik::quiet", counted("target switched off"), {display("f", counted("v"))});
    // A number field takes no text to count, so the side effect sits in the argument itself; its
    // step of 10 tells it apart from the calls to `counted` if the check fails.
    BRENVIK_TRACE("brenvik", "m", {number("n", static_cast<std::uint64_t>(built += 10))});
    EXPECT_EQ(built, 0);

    BRENVIK_WARN("brenvik", counted("passes"), {display("f", counted("v"))});
    // One for the message and one for the field value.
    EXPECT_EQ(built, 2);
    // The installed filter outlives the test, so it is replaced before others run.
    install(Filter::info(), Format::Pretty, false);
}

TEST(LogLine, PrettyLayoutWithAndWithoutColour) {
    std::vector<Field> fields{text("version", "0.31.1"), text("git_sha", "0416837")};
    // The level is right-aligned to five characters, which gives `INFO` a second space before it,
    // while `DEBUG` further down has just one.
    EXPECT_EQ(format_line(Format::Pretty, false, TS, Level::Info, "brenvik", "brenvik starting", fields, nullptr),
              "2025-01-31T08:15:00.123456Z  INFO brenvik: brenvik starting version=\"0.31.1\" git_sha=\"0416837\"\n");

    // Colour goes around the time, the level with its padding, the target, the field name and the
    // equals sign; message and value stay plain. The codes are 2 for dim, 33 for yellow, 3 for
    // italic and 0 to reset.
    std::string colored =
        format_line(Format::Pretty, true, TS, Level::Warn, "brenvik", "hint", {display("morvantile_url", "u")}, nullptr);
    EXPECT_EQ(colored,
              "\x1b[2m2025-01-31T08:15:00.123456Z\x1b[0m \x1b[33m WARN\x1b[0m \x1b[2mbrenvik:\x1b[0m hint "
              "\x1b[3mmorvantile_url\x1b[0m\x1b[2m=\x1b[0mu\n");

    // The span stands between level and target, with its fields in the order given.
    Span span{"request", {display("method", "GET"), display("uri", "/health?a=1"), diagnostic("version", "HTTP/1.1")}};
    EXPECT_EQ(format_line(Format::Pretty, false, TS, Level::Debug, "brenvik::http::trace", "finished processing request",
                          {display("latency", "0 ms"), number("status", std::uint64_t{200})}, &span),
              "2025-01-31T08:15:00.123456Z DEBUG request{method=GET uri=/health?a=1 version=HTTP/1.1}: "
              "brenvik::http::trace: finished processing request latency=0 ms status=200\n");

    // Text values are quoted with escapes; display values are written as they are.
    EXPECT_EQ(format_line(Format::Pretty, false, TS, Level::Error, "t", "m",
                          {text("a", "x\"y\n"), display("b", "x y"), flag("c", true)}, nullptr),
              "2025-01-31T08:15:00.123456Z ERROR t: m a=\"x\\\"y\\n\" b=x y c=true\n");
}

TEST(LogLine, JsonLayoutOrdersMembersAndTypesValues) {
    // Colour is switched on here, yet the JSON line carries no escape sequences. `message` leads
    // the fields, the others follow in the order given, and numbers stay unquoted.
    EXPECT_EQ(format_line(Format::Json, true, TS, Level::Info, "brenvik", "brenvik configured",
                          {display("addr", "127.0.0.1"), number("port", std::uint64_t{8080}),
                           display("morvantile", "http://h/api/v1"), number("tag_health_refresh_secs", std::uint64_t{60})},
                          nullptr),
              "{\"timestamp\":\"2025-01-31T08:15:00.123456Z\",\"level\":\"INFO\",\"fields\":{\"message\":\"brenvik "
              "configured\",\"addr\":\"127.0.0.1\",\"port\":8080,\"morvantile\":\"http://h/api/v1\","
              "\"tag_health_refresh_secs\":60},\"target\":\"brenvik\"}\n");

    // Unlike event fields, span fields are sorted: `uri` is given first but written after
    // `method`, with `name` added last. The same object appears twice, as `span` and as the one
    // element of `spans`.
    Span span{"request", {display("uri", "/"), display("method", "GET"), diagnostic("version", "HTTP/1.1")}};
    EXPECT_EQ(format_line(Format::Json, false, TS, Level::Warn, "brenvik::morv_client", "m", {flag("auth_hint", true)},
                          &span),
              "{\"timestamp\":\"2025-01-31T08:15:00.123456Z\",\"level\":\"WARN\",\"fields\":{\"message\":\"m\","
              "\"auth_hint\":true},\"target\":\"brenvik::morv_client\",\"span\":{\"method\":\"GET\",\"uri\":\"/\","
              "\"version\":\"HTTP/1.1\",\"name\":\"request\"},\"spans\":[{\"method\":\"GET\",\"uri\":\"/\","
              "\"version\":\"HTTP/1.1\",\"name\":\"request\"}]}\n");
}

// Values from outside the process (upstream bodies, request targets, configuration)
// reach the logger unescaped; whatever they hold, a pretty line stays one line without
// terminal sequences, and a JSON line stays one valid UTF-8 object.
TEST(LogLine, OutsideValuesCannotForgeLinesOrBreakUtf8) {
    struct Case {
        std::string_view value;
        std::string_view pretty_display;  // as a display value
        std::string_view pretty_text;     // as a text value
    };
    const Case cases[] = {
        {"busy\nFORGED \x1b[31mred", "busy\\nFORGED \\u{1b}[31mred", "\"busy\\nFORGED \\u{1b}[31mred\""},
        {"a\rb\tc\x7f", "a\\rb\\tc\\u{7f}", "\"a\\rb\\tc\\u{7f}\""},
        {"csi\xc2\x9b" "2J", "csi\\u{9b}2J", "\"csi\\u{9b}2J\""},               // C1 control as UTF-8
        {"/x\xff\xfe\xc3", "/x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",      // invalid bytes
         "\"/x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"caf\xc3\xa9 \"q\" \\", "caf\xc3\xa9 \"q\" \\", "\"caf\xc3\xa9 \\\"q\\\" \\\\\""},  // kept as is
    };
    const std::string prefix = "2025-01-31T08:15:00.123456Z  WARN t: m ";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value));
        EXPECT_EQ(format_line(Format::Pretty, false, TS, Level::Warn, "t", "m", {display("error", c.value)}, nullptr),
                  prefix + "error=" + std::string(c.pretty_display) + "\n");
        EXPECT_EQ(format_line(Format::Pretty, false, TS, Level::Warn, "t", "m", {text("error", c.value)}, nullptr),
                  prefix + "error=" + std::string(c.pretty_text) + "\n");
        // The message of an event may carry outside text too ("accept error: ...").
        std::string colored = format_line(Format::Pretty, true, TS, Level::Warn, "t", c.value, {}, nullptr);
        // The first newline must also be the last character, so the message cannot split the line.
        // ESC is not searched for here, because a coloured line has sequences of its own.
        EXPECT_EQ(colored.find('\n'), colored.size() - 1);

        // Puts the value into the span, the message and two kinds of field at once, so a single
        // line covers all four paths.
        Span span{"request", {display("uri", c.value)}};
        std::string json = format_line(Format::Json, false, TS, Level::Debug, "t", c.value,
                                       {display("error", c.value), diagnostic("d", c.value)}, &span);
        EXPECT_TRUE(is_valid_utf8(json)) << json;
        EXPECT_EQ(json.find('\n'), json.size() - 1);
        EXPECT_EQ(json.find('\x1b'), std::string::npos);
    }
}

TEST(LogLine, TimestampHasMicrosecondsAndZ) {
    std::string ts = timestamp_now();
    // 19 characters up to the seconds, then the point, six digits and Z make 27. The ASSERT ends
    // the test on any other length, so the indexes below stay in range.
    ASSERT_EQ(ts.size(), 27u) << ts;
    EXPECT_EQ(ts[4], '-');
    EXPECT_EQ(ts[10], 'T');
    EXPECT_EQ(ts[19], '.');
    EXPECT_EQ(ts.back(), 'Z');
}

}  // namespace
}  // namespace brenvik::log
