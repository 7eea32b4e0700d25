/*
 * Draws panels on a recording surface and reads the call log back: which texts appear, where, and
 * which style was in force at a given call. Most tests fill a Panel with make_panel or flat and
 * call draw_graph through Frame, while the Hover and Resize tests go through the Engine to cover
 * readouts and sizing as well. Expected positions follow from the plot area, which starts at x 60
 * and y 20 and ends 60 px before the right edge, so an 800 px canvas has its plot from 60 to 740.
 */
#include "tests/unit/engine/test_support.hpp"

#include "engine/core/format.hpp"
#include "engine/core/render.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>

namespace brenvik::engine {
namespace {

using testing::Call;
using testing::fake_canvas;
using testing::FakeHost;
using testing::RecordingSurface;

constexpr double T0 = 1714564800.0;  // 2024-05-01T12:00:00Z

// `n` points `step_s` apart from `start_s`; every column holds value(attr, row).
Panel make_panel(TagType type, std::size_t n, double step_s, double start_s,
                 const std::function<double(std::size_t, std::size_t)>& value) {
    Panel p;
    p.tag_type = type;
    p.active = default_attributes(type);
    p.buffer.kind = type;
    // Each row adds one entry to the time, sequence and timestamp columns and to each column of
    // the type, which keeps their lengths equal. Sequences start at 1000, so a sequence number
    // cannot be mistaken for a row index.
    for (std::size_t r = 0; r < n; ++r) {
        p.buffer.time_s.push_back(start_s + step_s * r);
        p.buffer.sequence.push_back(1000 + r);
        p.buffer.timestamp.push_back("ts" + std::to_string(r));
        for (std::size_t a = 0; a < attributes_of(type).size(); ++a) p.buffer.values[a].push_back(value(a, r));
    }
    return p;
}

// Constant values 10 s apart, which is also where the "poll 10 s" in the status texts comes from.
Panel flat(TagType type, std::size_t n, double v) {
    return make_panel(type, n, 10.0, T0, [v](std::size_t, std::size_t) { return v; });
}

// Holds the surface together with the style inputs, which draw() reads at call time, so a test
// sets theme, mode and dpr before drawing.
struct Frame {
    RecordingSurface s;
    CanvasTheme theme;
    SeriesMode mode = SeriesMode::Light;
    double dpr = 1.0;

    RecordingSurface& draw(const Panel& p, double w = 800, double h = 300) {
        draw_graph(s, p, w, h, FrameStyle{theme, mode, dpr});
        return s;
    }
    // Tells kinds of label apart by the font in force when the text was drawn. The font has to be
    // looked up by position in the log, since it is not set again before each text.
    std::vector<std::string> texts_in(std::string_view font) const {
        std::vector<std::string> out;
        for (const Call* c : s.texts()) {
            if (s.style_at(s.index_of(c), "font") == font) out.push_back(c->text);
        }
        return out;
    }
};

// These must equal the renderer's font strings character for character; otherwise texts_in finds
// nothing and returns an empty list.
constexpr std::string_view LABEL_FONT = "11px system-ui, sans-serif";
constexpr std::string_view TIME_FONT = "11px ui-monospace, SFMono-Regular, Menlo, Monaco, monospace";
constexpr std::string_view DATE_FONT = "9px system-ui, sans-serif";

TEST(Render, TooSmallOrEmptyIsTheBareBackground) {
    struct Case {
        double w, h;
        std::size_t records;
    };
    // Either a canvas limit or an empty plot leads here: 120 px passes the width limit but is used
    // up by the two 60 px margins. NaN compares false with any number, so a plain `w < 100` test
    // would let it through.
    const Case cases[] = {{99, 300, 10}, {800, 49, 10}, {120, 300, 10}, {800, 72, 10}, {800, 300, 0}, {NAN, 300, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " n=" + std::to_string(c.records));
        Frame f;
        f.dpr = 2.0;
        f.theme.bg = "#123456";
        const auto& s = f.draw(flat(TagType::Server, c.records, 1.0), c.w, c.h);
        ASSERT_EQ(s.calls.size(), 3u);
        EXPECT_EQ(s.calls[0].str(), "setTransform(2,0,0,2,0,0)");
        EXPECT_EQ(s.calls[1].str(), "fillStyle #123456");
        EXPECT_EQ(s.calls[2].op, "fillRect");
        // The width is not compared, because one row has NaN there and NaN equals nothing.
        EXPECT_EQ(s.calls[2].args[0], 0.0);
        EXPECT_EQ(s.calls[2].args[3], c.h);
    }
}

// The hover and both edge flags are set on purpose: with one record they must draw no dot and no
// edge label. Axes, time tick and status line still appear.
TEST(Render, OneRecordDrawsChromeButNoSeries) {
    Frame f;
    Panel p = flat(TagType::Client, 1, 5e6);
    p.hover_index = 0;
    p.at_live = p.at_oldest = true;
    const auto& s = f.draw(p);
    EXPECT_EQ(f.texts_in(LABEL_FONT).size(), 12u) << "six labels on each axis";
    EXPECT_EQ(f.texts_in(TIME_FONT), std::vector<std::string>{"12:00:00"});
    EXPECT_NE(s.text("1 records \xC2\xB7 poll 10 s"), nullptr);
    EXPECT_EQ(s.count("circle"), 0u);
    EXPECT_EQ(s.text("live"), nullptr);
    EXPECT_EQ(s.text("oldest"), nullptr);
    for (const auto& c : s.calls) {
        EXPECT_NE(c.str(), "lineJoin round") << "no series path";
    }
}

TEST(Render, AxisRangesArePaddedAndNeverBelowZero) {
    struct Case {
        std::function<double(std::size_t, std::size_t)> value;
        std::vector<std::string> labels;
    };
    // The range is widened by a tenth of its span at both ends and cut off at 0. Values from 0 to
    // 700 give 0 to 770, in steps of 154. A flat 5 is first spread to 4 and 6, then padded to 3.8
    // and 6.2. Values from -5 to -1.5 end below 0 even when padded, so the axis falls back to 0 to
    // 1. NaN is left out of the range.
    const Case cases[] = {
        {[](std::size_t, std::size_t) { return 5.0; }, {"3.8", "4.3", "4.8", "5.2", "5.7", "6.2"}},
        {[](std::size_t, std::size_t) { return 0.0; }, {"0.0", "0.2", "0.5", "0.7", "1.0", "1.2"}},
        {[](std::size_t, std::size_t r) { return -5.0 + 0.5 * r; }, {"0.0", "0.2", "0.4", "0.6", "0.8", "1.0"}},
        {[](std::size_t, std::size_t r) { return -5.0 + r; }, {"0.0", "0.5", "1.1", "1.6", "2.2", "2.7"}},
        {[](std::size_t, std::size_t r) { return 100.0 * r; }, {"0.0", "154", "308", "462", "616", "770"}},
        {[](std::size_t, std::size_t r) { return r == 1 ? NAN : 2.0; }, {"0.8", "1.3", "1.8", "2.2", "2.7", "3.2"}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        const Case& c = cases[i];
        Frame f;
        f.draw(make_panel(TagType::Server, 8, 10.0, T0, c.value));
        EXPECT_EQ(f.texts_in(LABEL_FONT), c.labels);
    }
}

TEST(Render, LabelFormatsAndTies) {
    struct Case {
        std::string got, want;
    };
    // Ties go to the even digit: 0.25 gives 0.2 and 0.75 gives 0.8. 0.35 is no tie, since its
    // nearest double lies just below it. Milliseconds choose their decimals before rounding, so
    // 9.999999 keeps two and prints 10.00. Negative times round down, which puts -0.5 s into the
    // last second of 1969.
    const Case cases[] = {
        {format_ms(9'999'999), "10.00"},   {format_ms(12'345'678), "12.3"}, {format_ms(123'456'789), "123"},
        {format_ms(-5), "0.00"},           {format_ms(NAN), "0.00"},        {format_ms(1e6 + 0.9), "1.00"},
        {fixed(0.25, 1), "0.2"},           {fixed(0.75, 1), "0.8"},         {fixed(0.35, 1), "0.3"},
        {fixed(2.5, 0), "2"},              {fixed(0.125, 2), "0.12"},       {format_rate_label(99.94), "99.9"},
        {format_rate_label(100.5), "100"}, {format_rate_label(-3.25), "-3.2"},
        {clock_hms(civil_from_seconds(-0.5)), "23:59:59"}, {date_ymd(civil_from_seconds(-0.5)), "1969-12-31"},
        {date_ymd(civil_from_seconds(951782400)), "2000-02-29"}, {clock_hm(civil_from_seconds(951782400 + 3599)), "00:59"},
        {date_ymd(civil_from_seconds(-11670912000.0)), "1600-03-01"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

TEST(Render, ClientAxesShowMillisecondsAndRates) {
    Frame f;
    // Columns 0 to 6 are latencies in nanoseconds and the rest are rates. The latencies run from
    // about 10 to 310 ms; 30 ms of padding gives a top label of 340 and a bottom cut off at 0.
    Panel p = make_panel(TagType::Client, 4, 10.0, T0, [](std::size_t a, std::size_t r) {
        return a < 7 ? 9'999'999.0 + 1e8 * r : 0.5;
    });
    const auto& s = f.draw(p);
    const auto labels = f.texts_in(LABEL_FONT);
    ASSERT_EQ(labels.size(), 12u);
    EXPECT_EQ(labels[0], "0.00");
    EXPECT_EQ(labels[5], "340");
    const Call* ms = s.text("ms");
    ASSERT_NE(ms, nullptr);
    EXPECT_EQ(s.style_at(s.index_of(ms), "fillStyle"), "#0288d1");
    EXPECT_EQ(s.style_at(s.index_of(ms), "font"), "bold 10px system-ui, sans-serif");
    // The left axis writes its zero as "0.00", so "0.0" can only be the right axis, whose labels
    // stand 8 px beyond the plot edge at 740.
    const Call* first_right = s.text("0.0");
    ASSERT_NE(first_right, nullptr);
    EXPECT_EQ(first_right->args[0], 748.0);
    EXPECT_EQ(s.style_at(s.index_of(first_right), "fillStyle"), "#388e3c");
}

// In plain Dark the axis stays at #0288d1 although the rtt_avg series itself turns to #4fc3f7; the
// axis takes that colour only in DarkContrast.
TEST(Render, LeftAxisKeepsTheLightColourUnlessAContrastModeIsAsked) {
    // The unit text stands at the axis; the left axis's line follows its labels.
    struct Case {
        SeriesMode mode;
        TagType type;
        std::string_view unit, color;
    };
    const Case cases[] = {
        {SeriesMode::Light, TagType::Client, "ms", "#0288d1"},
        {SeriesMode::Dark, TagType::Client, "ms", "#0288d1"},
        {SeriesMode::LightContrast, TagType::Client, "ms", "#01579b"},
        {SeriesMode::DarkContrast, TagType::Client, "ms", "#4fc3f7"},
        {SeriesMode::Dark, TagType::Server, "pps", "#00897b"},
        {SeriesMode::LightContrast, TagType::Server, "pps", "#00695c"},
        {SeriesMode::DarkContrast, TagType::Server, "pps", "#4db6ac"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(debug_name(c.type)) + " mode " + std::to_string(static_cast<int>(c.mode)));
        Frame f;
        f.mode = c.mode;
        const auto& s = f.draw(flat(c.type, 4, 1.0));
        const Call* unit = s.text(c.unit);
        ASSERT_NE(unit, nullptr);
        const std::size_t at = s.index_of(unit);
        EXPECT_EQ(s.style_at(at, "fillStyle"), c.color);
        // Looks for the next stroke colour set after the unit text, which belongs to the axis
        // line. The bound keeps the search inside the log when there is none.
        std::size_t i = at;
        while (i < s.calls.size() && s.calls[i].op != "strokeStyle") ++i;
        ASSERT_LT(i, s.calls.size());
        EXPECT_EQ(s.calls[i].text, c.color);
    }
}

TEST(Render, MidnightGetsADateAndAStrongerLine) {
    Frame f;
    f.theme.crosshair = "#cc00cc";
    // The start is 12:00 plus 11 h 55 min, so the 600 s of data run from 23:55 to 00:05 and
    // midnight falls in the middle of the plot.
    const auto& s = f.draw(make_panel(TagType::Server, 61, 10.0, T0 + 11.5 * 3600 + 25 * 60,
                                      [](std::size_t, std::size_t) { return 1.0; }),
                           1020, 300);
    EXPECT_EQ(f.texts_in(TIME_FONT), (std::vector<std::string>{"23:56", "23:58", "00:00", "00:02", "00:04"}));
    // The first tick carries a date so the axis can be read at all, and the second date marks the
    // change of day.
    EXPECT_EQ(f.texts_in(DATE_FONT), (std::vector<std::string>{"2024-05-01", "2024-05-02"}));
    const Call* midnight_label = s.text("00:00");
    ASSERT_NE(midnight_label, nullptr);
    const double x = midnight_label->args[0];
    std::size_t grid_lines = 0;
    for (std::size_t i = 0; i < s.calls.size(); ++i) {
        const Call& c = s.calls[i];
        // Vertical grid lines start at the plot's top, y 20. Skipping x 60 and strokes of width 1
        // leaves out the other lines that start at this height.
        if (c.op != "moveTo" || c.args[1] != 20.0 || c.args[0] == 60.0 || s.style_at(i, "lineWidth") == "1") continue;
        const bool at_midnight = c.args[0] == x;
        EXPECT_EQ(s.style_at(i, "strokeStyle"), at_midnight ? "#cc00cc" : "#f0f0f0");
        EXPECT_EQ(s.style_at(i, "lineWidth"), at_midnight ? "0.75" : "0.5");
        ++grid_lines;
    }
    // One line per time label; without this count the loop could pass by matching nothing.
    EXPECT_EQ(grid_lines, 5u);
}

TEST(Render, TimeTicksFollowTheSpan) {
    struct Case {
        std::string_view name;
        std::size_t n;
        double step_s;
        double start_s;
        bool values_rise;  // otherwise flat at 1.0
        double width;
        std::vector<std::string> times;
        std::vector<std::string> dates;
    };
    // Twenty days get weekly ticks, counted from the epoch: May 2nd is day 19845, or 2835 weeks,
    // and the next after the 16th would be the 23rd, beyond the data. Such labels use the time
    // font, so the date list is empty. In the last row the whole span is under a microsecond and
    // contains no full second, yet one tick must appear.
    const Case cases[] = {
        {"ten minutes on a nine hundred pixel plot", 61, 10.0, T0, false, 1020,
         {"12:00", "12:02", "12:04", "12:06", "12:08", "12:10"}, {"2024-05-01"}},
        {"twenty days are labelled by date alone", 21, 86400.0, T0, true, 800,
         {"2024-05-02", "2024-05-09", "2024-05-16"}, {}},
        {"a short span has one seconds tick", 3, 1e-7, T0 + 0.75, false, 800, {"12:00:00"}, {"2024-05-01"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Frame f;
        f.draw(make_panel(TagType::Server, c.n, c.step_s, c.start_s,
                          [rise = c.values_rise](std::size_t, std::size_t r) { return rise ? 1.0 * r : 1.0; }),
               c.width, 300);
        EXPECT_EQ(f.texts_in(TIME_FONT), c.times);
        EXPECT_EQ(f.texts_in(DATE_FONT), c.dates);
    }
}

TEST(Render, MarkersUpToOneHundredRecords) {
    for (std::size_t n : {100u, 101u}) {
        Frame f;
        Panel p = flat(TagType::Server, n, 3.0);
        // Raised above both record counts, so that the number of records alone decides about the
        // markers.
        p.viewport_size = 1000;
        const auto& s = f.draw(p, 1200, 300);
        // 100 records in six active series make 600 circles; one record more and there are none.
        EXPECT_EQ(s.count("circle"), n == 100 ? 600u : 0u) << n;
    }
}

TEST(Render, FiveThousandRecordsDecimateToPixelColumns) {
    Frame f;
    // A hole of 200 s in the data leaves empty columns: the mean line must break there.
    Panel p = make_panel(TagType::Server, 5000, 1.0, T0, [](std::size_t a, std::size_t r) {
        // 7 and 50 share no factor, so the values run through 0 to 49 in mixed order and a pixel
        // column holding several records has a real minimum and maximum.
        return static_cast<double>((r * 7 + a) % 50);
    });
    // The data now spans 5199 s on 800 px, about 6.5 s per column, so the hole covers roughly 30
    // columns.
    for (std::size_t r = 2500; r < 5000; ++r) p.buffer.time_s[r] += 200.0;
    p.active = 1;  // one series keeps the counting simple
    p.viewport_size = 5000;
    const auto& s = f.draw(p, 920, 300);
    std::size_t bar_moves = 0, mean_moves = 0, mean_lines = 0;
    // Tracks the current path: -1 before the series, 0 from the butt line cap on for the min-max
    // bars, and one more after each stroke, so 1 is the mean line.
    int path = -1;
    for (std::size_t i = 0; i < s.calls.size(); ++i) {
        const Call& c = s.calls[i];
        if (c.op == "lineCap" && c.text == "butt") path = 0;
        if (c.op == "stroke" && path >= 0) ++path;
        if (path == 0 && c.op == "moveTo") ++bar_moves;
        if (path == 1 && c.op == "moveTo") ++mean_moves;
        if (path == 1 && c.op == "lineTo") ++mean_lines;
        if (path == 0 && c.op == "lineTo") {
            EXPECT_EQ(c.args[0], s.calls[i - 1].args[0]) << "bars are vertical";
            // Canvas y grows downwards, so the higher value has the smaller y.
            EXPECT_LE(c.args[1], s.calls[i - 1].args[1]) << "from min up to max";
        }
    }
    EXPECT_GT(bar_moves, 700u);
    EXPECT_LE(bar_moves, 800u);
    EXPECT_EQ(mean_moves, 2u) << "one gap";
    // One mean vertex for each bar, so both paths cover the same columns.
    EXPECT_EQ(mean_moves + mean_lines, bar_moves);
    EXPECT_LT(s.calls.size(), 4000u) << "work follows pixels, not records";
}

TEST(Render, StatusLine) {
    struct Case {
        std::string name;
        std::function<void(Panel&)> setup;
        std::string text;
        std::string color;
    };
    // Fetching wins over live. Otherwise a flag counts only when the view agrees with it.
    // Sequences run from 1000 to 1599, so a view of 300 records from 1300 reaches the end and is
    // live, while one from 1299 stops a record short. At the other end, at_oldest needs the view
    // to be pinned at 1000.
    const Case cases[] = {
        {"fetching", [](Panel& p) { p.fetching = p.at_live = true; }, "[600 records, fetching...]", "#f57c00"},
        {"live", [](Panel& p) { p.at_live = true; }, "600 records \xC2\xB7 poll 10 s", "#888888"},
        {"live pinned at the end", [](Panel& p) { p.at_live = true; p.viewport_seq_start = 1300; },
         "600 records \xC2\xB7 poll 10 s", "#888888"},
        {"live flag but pinned back", [](Panel& p) { p.at_live = true; p.viewport_seq_start = 1299; },
         "600 records \xC2\xB7 poll passive", "#888888"},
        {"aging", [](Panel& p) { p.at_oldest = true; p.viewport_seq_start = 1000; },
         "600 records \xC2\xB7 poll aging", "#888888"},
        {"oldest but not at the start", [](Panel& p) { p.at_oldest = true; }, "600 records \xC2\xB7 poll passive",
         "#888888"},
        {"passive", [](Panel&) {}, "600 records \xC2\xB7 poll passive", "#888888"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Frame f;
        Panel p = flat(TagType::Server, 600, 1.0);
        c.setup(p);
        const auto& s = f.draw(p);
        const Call* line = s.text(c.text);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->args, (std::vector<double>{60, 286}));
        EXPECT_EQ(s.style_at(s.index_of(line), "fillStyle"), c.color);
    }
}

TEST(Render, CadenceInTheStatusLine) {
    struct Case {
        std::size_t n;
        double step_s;
        std::string mode;
    };
    // The interval follows the record spacing but stays within 1 and 60 s, so 0.4 s becomes 1 and
    // 300 s becomes 60. Four records give three differences, enough to use their spacing of 7 s.
    const Case cases[] = {{600, 2.5, "poll 2.5 s"}, {600, 0.4, "poll 1 s"}, {600, 300, "poll 60 s"},
                          {3, 10, "poll 10 s"},    {4, 7, "poll 7 s"}};
    for (const auto& c : cases) {
        Frame f;
        Panel p = make_panel(TagType::Server, c.n, c.step_s, T0, [](std::size_t, std::size_t) { return 1.0; });
        p.at_live = true;
        EXPECT_NE(f.draw(p).text(std::to_string(c.n) + " records \xC2\xB7 " + c.mode), nullptr) << c.mode;
    }
    // Returning 0 means there is no suggestion; with three records the status line then shows its
    // default of 10 s.
    EXPECT_EQ(suggested_refresh_ms(flat(TagType::Server, 3, 1.0).buffer), 0u) << "two differences are too few";
}

TEST(Render, EdgeMarkers) {
    Frame f;
    Panel p = flat(TagType::Server, 50, 1.0);
    p.at_live = p.at_oldest = true;
    const auto& s = f.draw(p);
    const Call* oldest = s.text("oldest");
    const Call* live = s.text("live");
    ASSERT_NE(oldest, nullptr);
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(oldest->args, (std::vector<double>{69, 244}));  // clamped to 64, label at +5
    EXPECT_EQ(s.style_at(s.index_of(oldest), "textAlign"), "left");
    EXPECT_EQ(live->args, (std::vector<double>{731, 244}));  // clamped to right edge - 4, label at -5
    EXPECT_EQ(s.style_at(s.index_of(live), "textAlign"), "right");
    // A narrow canvas empties the clamp interval; the frame still completes.
    Frame narrow;
    // At 125 px the plot runs from 60 to 65, so the clamp bounds become 64 and 61. std::clamp does
    // not allow a low bound above the high one, so the order of the two has to be handled.
    EXPECT_NE(narrow.draw(p, 125, 300).text("live"), nullptr);
}

TEST(Render, StateChangesAreNotRepeated) {
    Frame f;
    // Live and oldest markers, a hover and few enough records for circles put many kinds of
    // drawing into one frame, with many style changes to check.
    Panel p = flat(TagType::Client, 80, 2.0);
    p.at_live = p.at_oldest = true;
    p.hover_index = 40;
    const auto& s = f.draw(p);
    std::size_t setters = 0;
    for (std::size_t i = 0; i < s.calls.size(); ++i) {
        const Call& c = s.calls[i];
        if (c.op == "fillStyle" || c.op == "strokeStyle" || c.op == "lineWidth" || c.op == "font" ||
            c.op == "textAlign" || c.op == "textBaseline" || c.op == "lineJoin" || c.op == "lineCap") {
            ++setters;
            std::ostringstream now;
            // Numeric setters such as lineWidth carry their value in args, so it is turned into
            // text to compare with the style in force before the call.
            if (c.text.empty()) {
                now << c.args[0];
            } else {
                now << c.text;
            }
            EXPECT_NE(s.style_at(i, c.op), now.str()) << "call " << i << " " << c.str() << " changes nothing";
        }
    }
    // Guards against an empty pass: with no setters recorded, the loop would check nothing.
    EXPECT_GT(setters, 20u);
}

class Hover : public ::testing::Test {
protected:
    FakeHost host;
    Engine engine{host};
    std::shared_ptr<RecordingSurface> surface = std::make_shared<RecordingSurface>();

    void SetUp() override {
        ASSERT_TRUE(engine.register_panel("p", fake_canvas(surface), "client", "t"));
        // Four of the six default attributes go off, which leaves rtt_avg and lost: one series for
        // each axis, and two entries in a readout.
        engine.toggle_attribute("p", "rtt_min");
        engine.toggle_attribute("p", "rtt_max");
        engine.toggle_attribute("p", "reordered");
        engine.toggle_attribute("p", "duplicated");
        // Replaces the buffer inside the registered panel. The latencies meet the three ms
        // formats, with 10.00, 12.3 and 123, and the third timestamp contains a quote to be
        // escaped.
        engine.edit_panel("p", [](Panel& p) {
            const double rtt[] = {9'999'999, 12'345'678, 123'456'789};
            const double lost[] = {0.25, 0.5, 1.0 / 3.0};
            p.buffer = make_panel(TagType::Client, 3, 10.0, T0, [&](std::size_t a, std::size_t r) {
                return a == 0 ? rtt[r] : lost[r];
            }).buffer;
            p.buffer.timestamp.set(2, "2024-05-01T12:00:20\"Z");
        });
    }
    std::size_t hover_dots() const {
        std::size_t n = 0;
        // Radius 4 marks a hover dot; the circles of the ordinary record markers must not be
        // counted. The count is for the latest frame, since it has to fall back to 0 once the
        // hover is cleared.
        for (const auto& c : surface->calls) n += c.op == "circle" && c.args[2] == 4.0;
        return n;
    }
};

TEST_F(Hover, TooltipJsonInBothModes) {
    // Plot 680 px wide: records at x = 60, 400, 740.
    EXPECT_EQ(engine.hover_readout("p", 60),
              R"([{"timestamp":"ts0"}, {"name":"rtt_avg","value":"10.00","color":"#0288d1"},{"name":"lost","value":"0.2 pps","color":"#d32f2f"}])");
    // hover_readout does more than return text: it stores the nearest record in the panel and
    // redraws it.
    EXPECT_EQ(engine.find_panel("p")->hover_index, 0u);
    EXPECT_EQ(hover_dots(), 2u) << "one hover dot per active series";
    // 230 lies 170 px from both 60 and 400.
    EXPECT_EQ(engine.hover_readout("p", 230),
              R"([{"timestamp":"ts0"}, {"name":"rtt_avg","value":"10.00","color":"#0288d1"},{"name":"lost","value":"0.2 pps","color":"#d32f2f"}])")
        << "a tie goes to the earlier record";
    engine.set_series_theme("dark");
    EXPECT_EQ(engine.hover_readout("p", 420),
              R"([{"timestamp":"ts1"}, {"name":"rtt_avg","value":"12.3","color":"#4fc3f7"},{"name":"lost","value":"0.5 pps","color":"#ef5350"}])");
    EXPECT_EQ(engine.hover_readout("p", 740),
              R"([{"timestamp":"2024-05-01T12:00:20\"Z"}, {"name":"rtt_avg","value":"123","color":"#4fc3f7"},{"name":"lost","value":"0.3 pps","color":"#ef5350"}])")
        << "text is JSON-escaped so the page can parse it";
}

TEST_F(Hover, OutsideThePlotClearsTheHover) {
    // Sets a hover first, so the calls below have something to clear.
    engine.hover_readout("p", 400);
    // The plot edges 60 and 740 still count as inside, so these values lie a tenth of a pixel
    // beyond them. NaN and infinity must be refused before a nearest record is looked up.
    for (double x : {59.9, 740.1, double(NAN), -double(INFINITY)}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(engine.hover_readout("p", x), "");
        EXPECT_FALSE(engine.find_panel("p")->hover_index.has_value());
        EXPECT_EQ(hover_dots(), 0u);
    }
    EXPECT_EQ(engine.hover_readout("nope", 400), "");
}

TEST(Resize, SetsPixelsAndDrawsEvenWithoutAnElement) {
    FakeHost host;
    host.dpr = 2.0;
    Engine engine(host);
    auto surface = std::make_shared<RecordingSurface>();
    auto canvas = std::make_unique<testing::FakeCanvas>(std::nullopt, surface);
    // Ownership moves into the engine below, so this pointer is valid only as long as the engine
    // keeps the panel.
    auto* raw = canvas.get();
    ASSERT_TRUE(engine.register_panel("p", std::move(canvas), "server", "t"));
    engine.redraw_panel("p");
    EXPECT_EQ(surface->frames, 0) << "no element, no size: redraw skipped";
    // The first pair is device pixels and the second the layout size: 800 x 300 at a ratio of 2 is
    // 1600 x 600. The frame uses the size passed in, which is why it can draw where redraw_panel
    // had none to go by.
    engine.resize_panel("p", 1600, 600, 800, 300);
    EXPECT_EQ(surface->frames, 1);
    EXPECT_EQ(raw->pixel_size, (std::pair<std::uint32_t, std::uint32_t>{1600, 600}));
    EXPECT_EQ(surface->calls[0].str(), "setTransform(2,0,0,2,0,0)");
    EXPECT_EQ(surface->calls[2].str(), "fillRect(0,0,800,300)");
    // Unknown ids are ignored by both calls: no frame is added.
    engine.resize_panel("missing", 1, 1, 1, 1);
    engine.redraw_panel("missing");
    EXPECT_EQ(surface->frames, 1);
}

}  // namespace
}  // namespace brenvik::engine
