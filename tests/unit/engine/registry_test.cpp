/*
 * Drives the Engine's panel registry through its public calls and checks three outcomes of each
 * rule: the return value, the console line caught by the fake host, and the frames counted by a
 * recording surface. Refused calls must leave the panel, series mode or canvas theme as it was, so
 * many tests read the state again after an error. Console texts are compared as whole strings in
 * most places, which makes their wording part of the contract.
 */
#include "tests/unit/engine/test_support.hpp"

#include "engine/core/attributes.hpp"

#include <gtest/gtest.h>

namespace brenvik::engine {
namespace {

using testing::fake_canvas;
using testing::FakeHost;
using testing::RecordingSurface;

// GoogleTest builds a new fixture for each test, so panels, modes and log lines do not carry over.
// The host is declared before the engine because the engine is constructed from it and has to be
// destroyed first.
class Registry : public ::testing::Test {
protected:
    FakeHost host;
    Engine engine{host};
    // Shared with the canvases made in add(), so a test can read what was drawn after the canvas
    // has moved into the engine. Panels added this way draw on the same surface, and their frames
    // add up in one counter.
    std::shared_ptr<RecordingSurface> surface = std::make_shared<RecordingSurface>();

    bool add(std::string_view id, std::string_view type = "client", std::string_view tag = "t1") {
        return engine.register_panel(id, fake_canvas(surface), type, tag);
    }
};

// The first registration wins: the second call returns false with a warning, and neither its type
// nor its tag reaches the stored panel.
TEST_F(Registry, RegistersOnceAndKeepsTheFirstPanel) {
    EXPECT_TRUE(add("panel_1", "client", "first"));
    EXPECT_EQ(host.last(), "[brenvik-wasm] registered panel 'panel_1' type=Client (total: 1)");
    EXPECT_FALSE(add("panel_1", "server", "second"));
    EXPECT_EQ(host.lines.back().level, ConsoleLevel::Warn);
    EXPECT_EQ(host.last(), "[brenvik-wasm] panel 'panel_1' already registered, skipping");
    ASSERT_NE(engine.find_panel("panel_1"), nullptr);
    EXPECT_EQ(engine.find_panel("panel_1")->tag, "first");
    EXPECT_EQ(engine.find_panel("panel_1")->tag_type, TagType::Client);
    EXPECT_EQ(surface->frames, 0) << "registration draws nothing";
}

// A null canvas is reported as an error, not a warning, and the count stays 0, so the id is not
// taken by a panel that could not draw.
TEST_F(Registry, WithoutAContextNothingIsInsertedEvenForAFreeId) {
    EXPECT_FALSE(engine.register_panel("panel_9", nullptr, "client", "t"));
    EXPECT_EQ(host.lines.back().level, ConsoleLevel::Error);
    EXPECT_EQ(host.last(), "[brenvik-wasm] failed to get 2d context for panel 'panel_9'");
    EXPECT_EQ(engine.panel_count(), 0u);
}

// The comparison is by exact text: a different case, a trailing space or an empty string gives a
// client panel, without an error.
TEST_F(Registry, TagTypeRuleIsExactlyServer) {
    struct Case {
        std::string_view text;
        TagType type;
        AttributeSet active;
    };
    // Bit i stands for attribute i of the panel's type. The client set turns on bits 0 to 2 and 9
    // to 11, while 0x3f turns on the six server attributes.
    const AttributeSet client_defaults = (1u << 0) | (1u << 1) | (1u << 2) | (1u << 9) | (1u << 10) | (1u << 11);
    const Case cases[] = {{"server", TagType::Server, 0x3f},       {"SERVER", TagType::Client, client_defaults},
                          {"Server", TagType::Client, client_defaults}, {"", TagType::Client, client_defaults},
                          {"server ", TagType::Client, client_defaults}, {"client", TagType::Client, client_defaults}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh id per row, since registering one id twice would be refused.
        const std::string id = std::to_string(n++);
        ASSERT_TRUE(add(id, c.text));
        EXPECT_NE(host.last().find(c.type == TagType::Server ? "type=Server" : "type=Client"), std::string::npos);
        EXPECT_EQ(engine.find_panel(id)->tag_type, c.type);
        EXPECT_EQ(engine.find_panel(id)->active, c.active);
    }
}

TEST_F(Registry, UnregisterReportsTheRemainingCount) {
    add("a");
    add("b");
    // Drops the registration lines, so the emptiness check below sees just what unregistering an
    // unknown id writes, which is nothing.
    host.lines.clear();
    EXPECT_FALSE(engine.unregister_panel("c"));
    EXPECT_TRUE(host.lines.empty());
    EXPECT_TRUE(engine.unregister_panel("a"));
    EXPECT_EQ(host.last(), "[brenvik-wasm] unregistered panel 'a' (total: 1)");
    EXPECT_FALSE(engine.unregister_panel("a"));
    EXPECT_TRUE(add("a")) << "an id is free again after removal";
}

// The rows run in order on the same two panels, so their sequence matters. Names are looked up in
// the panel's own type, which is why the server name packets_sent is unknown on the client panel.
// On the server panel five toggles take the mask from 0x3f through 0x3e, 0x3c, 0x38 and 0x30 to
// 0x20, and the sixth would empty it and is refused.
TEST_F(Registry, ToggleRules) {
    add("c", "client");
    add("s", "server");
    struct Case {
        std::string_view panel;
        std::string_view attr;
        bool result;
        std::string_view warning;  // empty: none
    };
    const Case cases[] = {
        {"c", "rtt_p50", true, ""},
        {"c", "rtt_p50", true, ""},  // and off again
        {"c", "packets_sent", false, "[brenvik-wasm] unknown attribute 'packets_sent' for panel 'c'"},
        {"c", "RTT_AVG", false, "[brenvik-wasm] unknown attribute 'RTT_AVG' for panel 'c'"},
        {"c", "", false, "[brenvik-wasm] unknown attribute '' for panel 'c'"},
        {"x", "rtt_avg", false, "[brenvik-wasm] panel 'x' not found for toggle"},
        {"s", "packets_received", true, ""},
        {"s", "packets_sent", true, ""},
        {"s", "recv_error", true, ""},
        {"s", "send_error", true, ""},
        {"s", "decode_error", true, ""},
        {"s", "invalid_key", false, "[brenvik-wasm] cannot deactivate last active attribute on panel 's'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.panel) + "/" + std::string(c.attr));
        host.lines.clear();
        EXPECT_EQ(engine.toggle_attribute(c.panel, c.attr), c.result);
        if (c.warning.empty()) {
            EXPECT_TRUE(host.lines.empty());
        } else {
            ASSERT_EQ(host.lines.size(), 1u);
            EXPECT_EQ(host.lines[0].level, ConsoleLevel::Warn);
            EXPECT_EQ(host.lines[0].text, c.warning);
        }
    }
    // Turning rtt_p50 on and off cancels out, and the refused toggles changed no bit.
    EXPECT_EQ(engine.find_panel("c")->active, default_attributes(TagType::Client));
    EXPECT_EQ(engine.find_panel("s")->active, 1u << 5) << "the last attribute stays active";
}

// One accepted toggle costs exactly one frame; a refused one costs none.
TEST_F(Registry, ToggleRedrawsOnlyWhenItChangesSomething) {
    add("s", "server");
    const int before = surface->frames;
    EXPECT_TRUE(engine.toggle_attribute("s", "packets_sent"));
    EXPECT_EQ(surface->frames, before + 1);
    EXPECT_FALSE(engine.toggle_attribute("s", "nope"));
    EXPECT_EQ(surface->frames, before + 1);
}

TEST_F(Registry, AttributeJsonFollowsTheSeriesMode) {
    const std::string server = engine.get_attributes("server");
    // rfind with position 0 can match just at the start, so this is a prefix test; together with
    // the closing bracket in the next check it pins both ends of the array.
    EXPECT_EQ(server.rfind(R"([{"name":"packets_received","color":"#00897b","default_active":true},)", 0), 0u);
    EXPECT_NE(server.find(R"({"name":"invalid_key","color":"#c2185b","default_active":true}])"), std::string::npos);
    // "Server" is not an exact match, so the client list comes back, by the same rule as for
    // panels.
    const std::string client = engine.get_attributes("Server");
    EXPECT_EQ(client.rfind(R"([{"name":"rtt_avg","color":"#0288d1","default_active":true},)", 0), 0u);
    EXPECT_NE(client.find(R"({"name":"rtt_p50","color":"#455a64","default_active":false})"), std::string::npos);
    std::size_t objects = 0;
    // Names and colours contain no braces, so counting '{' counts the objects.
    for (char c : client) objects += c == '{';
    EXPECT_EQ(objects, 12u);

    // The mode changes the colours in the JSON, while the names, their order and default_active
    // stay put.
    engine.set_series_theme("dark");
    EXPECT_EQ(engine.get_attributes("client").rfind(R"([{"name":"rtt_avg","color":"#4fc3f7","default_active":true},)", 0), 0u);
    EXPECT_NE(engine.get_attributes("client").find(R"({"name":"duplicated","color":"#ce93d8","default_active":true}])"),
              std::string::npos);

    engine.set_series_theme("light-contrast");
    EXPECT_EQ(engine.get_attributes("client").rfind(R"([{"name":"rtt_avg","color":"#01579b","default_active":true},)", 0), 0u);
    EXPECT_NE(engine.get_attributes("server").find(R"({"name":"packets_sent","color":"#1565c0","default_active":true})"),
              std::string::npos);
    engine.set_series_theme("dark-contrast");
    EXPECT_NE(engine.get_attributes("client").find(R"({"name":"lost","color":"#ff6e6e","default_active":true})"),
              std::string::npos);
}

TEST_F(Registry, SeriesModeIsExactAndKeptOnBadInput) {
    // The rejected text is quoted unchanged in the message, spaces included.
    for (std::string_view bad : {"Dark", "", " dark", "LIGHT", "contrast", "light-Contrast", "dark-contrast ", "light_contrast"}) {
        SCOPED_TRACE(bad);
        engine.set_series_theme(bad);
        EXPECT_EQ(host.last(), "[brenvik-wasm] set_series_theme: unknown mode '" + std::string(bad) +
                                   "' (expected 'dark' or 'light'); keeping previous");
        EXPECT_EQ(engine.series_mode(), SeriesMode::Light);
    }
    // "light" comes last so that it has to switch back from another mode; at the start it would
    // match the initial mode and prove nothing.
    const std::pair<std::string_view, SeriesMode> good[] = {{"dark", SeriesMode::Dark},
                                                            {"light-contrast", SeriesMode::LightContrast},
                                                            {"dark-contrast", SeriesMode::DarkContrast},
                                                            {"light", SeriesMode::Light}};
    for (const auto& [text, mode] : good) {
        SCOPED_TRACE(text);
        const std::size_t lines = host.lines.size();
        engine.set_series_theme(text);
        EXPECT_EQ(engine.series_mode(), mode);
        EXPECT_EQ(host.lines.size(), lines) << "a known mode logs nothing";
    }
    // Bad input must keep the current mode, not fall back to Light, which can be seen only from a
    // mode other than the initial one.
    engine.set_series_theme("dark-contrast");
    engine.set_series_theme("Light");
    EXPECT_EQ(engine.series_mode(), SeriesMode::DarkContrast);
}

TEST_F(Registry, CanvasThemeUpdates) {
    struct Case {
        std::string_view json;
        std::string_view warning;  // empty: accepted
    };
    // The seven fields without their braces, so the tests below can add an extra field or trailing
    // text.
    const std::string all = R"("bg":"#000","grid":"#111","axis":"#222","crosshair":"#333","edge":"#444","fetching":"#555","dim":"#666")";
    // Two kinds of refusal: readable JSON with a field absent or null gets the short message,
    // while malformed or mistyped JSON carries the reader's error. A duplicate key is reported at
    // the end of the second key, column 14, before its value is read.
    const Case cases[] = {
        {R"({"bg":"#000","grid":"#111","axis":"#222","crosshair":"#333","edge":"#444","fetching":"#555"})",
         "[brenvik-wasm] set_canvas_theme: missing required fields"},
        {R"({"bg":null,"grid":"#111","axis":"#222","crosshair":"#333","edge":"#444","fetching":"#555","dim":"#666"})",
         "[brenvik-wasm] set_canvas_theme: missing required fields"},
        {R"({"bg":1})", "[brenvik-wasm] set_canvas_theme: invalid JSON: invalid type: integer `1`, expected a string at line 1 column 7"},
        {R"({"bg":"a","bg":"b"})", "[brenvik-wasm] set_canvas_theme: invalid JSON: duplicate field `bg` at line 1 column 14"},
        {"", "[brenvik-wasm] set_canvas_theme: invalid JSON: EOF while parsing a value at line 1 column 0"},
        {R"(["a","b"])", "[brenvik-wasm] set_canvas_theme: invalid JSON: invalid length 2, expected struct ThemeColorsJson with 7 elements"},
        {"42", "[brenvik-wasm] set_canvas_theme: invalid JSON: invalid type: integer `42`, expected struct ThemeColorsJson at line 1 column 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        host.lines.clear();
        engine.set_canvas_theme(c.json);
        ASSERT_EQ(host.lines.size(), 1u);
        EXPECT_EQ(host.lines[0].level, ConsoleLevel::Warn);
        EXPECT_EQ(host.lines[0].text, c.warning);
        EXPECT_EQ(engine.canvas_theme().bg, "#ffffff");
    }
    host.lines.clear();
    // An unknown field is skipped even when its value is nested.
    std::string with_extra = "{";
    with_extra.append(all).append(R"(,"extra":[1,{"x":2}]})");
    engine.set_canvas_theme(with_extra);
    EXPECT_TRUE(host.lines.empty());
    EXPECT_EQ(engine.canvas_theme().dim, "#666");
    // An array fills the fields by position, bg first and dim last, and needs exactly seven
    // elements. The strings are not checked to be colours.
    engine.set_canvas_theme(R"(["1","2","3","4","5","6","7"])");
    EXPECT_EQ(engine.canvas_theme().bg, "1");
    EXPECT_EQ(engine.canvas_theme().dim, "7");
    // The seven fields here are valid, so this shows that the theme is replaced only after the
    // whole text has been read.
    std::string trailing = "{";
    trailing.append(all).append("} x");
    engine.set_canvas_theme(trailing);
    EXPECT_EQ(engine.canvas_theme().bg, "1") << "trailing text is an error and keeps the theme";
}

// A frame that calls back into the engine finds the registry locked: the inner call
// fails with a console line instead of trapping, and the outer one completes.
TEST_F(Registry, ReentryIsReportedNotFatal) {
    // A server panel starts with six active attributes, so neither toggle can be refused for being
    // the last.
    add("a", "server");
    // Starts as true, so the false expected below must come from the inner call.
    bool inner = true;
    surface->on_frame = [&] { inner = engine.toggle_attribute("a", "packets_sent"); };
    EXPECT_TRUE(engine.toggle_attribute("a", "packets_received"));
    EXPECT_FALSE(inner);
    EXPECT_EQ(host.last(), "[brenvik-wasm] toggle_attribute: engine re-entered while its registry was locked");
    // Left in place, the callback would re-enter the engine again during the next toggle's frame.
    surface->on_frame = nullptr;
    EXPECT_TRUE(engine.toggle_attribute("a", "packets_sent")) << "the lock was released";
}

}  // namespace
}  // namespace brenvik::engine
