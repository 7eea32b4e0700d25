/*
 * Checks how far, in milliseconds, the end of a panel's view lies behind the newest record of its
 * tag. Hand-built panels go straight to `behind_live_ms` first, then a live answer moves the
 * newest record on under a pinned view, and last an engine is driven through mouse events. Records
 * lie 10 s apart, so a distance is a count of records times 10'000. A view that follows, or that
 * holds the newest record, answers AT_LIVE_EDGE instead.
 */
#include "tests/unit/engine/fixtures.hpp"
#include "tests/unit/engine/test_support.hpp"

#include "engine/core/behind_live.hpp"
#include "engine/core/engine.hpp"
#include "engine/core/live_follow.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace brenvik::engine {
namespace {

using testing::fake_canvas;
using testing::FakeHost;
using testing::loaded_panel;
using testing::RecordingSurface;
using testing::T0;
using testing::take_data;
using testing::Upstream;

const Upstream UP;

// Points 101..700, 10 s apart; 700 is the newest record upstream.
Panel panel_with_view(std::optional<std::uint64_t> start, std::uint32_t size = DEFAULT_VIEWPORT_SIZE) {
    // Record 100 gives no point of its own, since a rate needs the record before it; that is why
    // the points begin at 101.
    Panel p = loaded_panel(UP, 100, 700, 0, 700);
    p.viewport_seq_start = start;
    p.viewport_size = size;
    return p;
}

TEST(BehindLive, DistanceFromTheViewsLastRecordToTheNewest) {
    struct Case {
        const char* name;
        Panel panel;
        double expected_ms;
    };
    Panel unordered = panel_with_view(350);
    unordered.buffer.time_s.back() = T0;  // the newest point's time lies before the view's
    Panel nan_time = panel_with_view(350);
    nan_time.buffer.time_s.back() = std::numeric_limits<double>::quiet_NaN();
    Panel emptied = panel_with_view(350);
    emptied.buffer.clear(TagType::Client);
    // Paging back dropped the newest points: the server has 60 records beyond the buffer.
    Panel trimmed_at_end = panel_with_view(401);
    // Records 701..760 have no times in the buffer, so they count at the 10 s spacing: 60 of them
    // for this view, 51 + 60 for the one on 350..649.
    trimmed_at_end.global_seq_max = 760;
    trimmed_at_end.at_live = false;
    Panel trimmed_mid = panel_with_view(350);
    trimmed_mid.global_seq_max = 760;
    trimmed_mid.at_live = false;
    // A view of 300 from 401 ends on 700, while one from 400 ends at 699, a record short. Start 0
    // lies before the first point, so that view settles on 101..400.
    Case cases[] = {
        {"following", panel_with_view(std::nullopt), AT_LIVE_EDGE},
        {"pinned with the newest record in view", panel_with_view(401), AT_LIVE_EDGE},
        {"pinned beyond the buffer", panel_with_view(9000), AT_LIVE_EDGE},
        {"pinned without records", std::move(emptied), AT_LIVE_EDGE},
        {"pinned one record short", panel_with_view(400), 10'000},
        {"view 350..649", panel_with_view(350), 51 * 10'000},
        {"oldest view 101..400", panel_with_view(0), 300 * 10'000},
        {"zoomed in to 20 records 500..519", panel_with_view(500, 20), 181 * 10'000},
        {"newest records trimmed, view at the buffer's end", std::move(trimmed_at_end), 60 * 10'000},
        {"newest records trimmed, view 350..649", std::move(trimmed_mid), (51 + 60) * 10'000},
        {"times out of order", std::move(unordered), 0},
        {"unparsable time", std::move(nan_time), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(behind_live_ms(c.panel), c.expected_ms);
    }
}

TEST(BehindLive, GrowsAsRecordsArriveBehindAPinnedView) {
    Panel p = panel_with_view(350);
    p.at_live = true;
    const PollEntry request{"t", "t:700", {{"p", true}}};
    // The answer repeats record 700, which the buffer holds, and brings 701..730. The view still
    // ends at 649, so the distance grows from 51 records to 730 - 649 = 81.
    ASSERT_EQ(apply_series_live(p, request, UP.series("t", 700, 730, 0, 730)), ApplyResult::Applied);
    ASSERT_EQ(p.seq_max, 730u);
    EXPECT_EQ(behind_live_ms(p), 81 * 10'000) << "the view stays on 350..649 while the newest moves to 730";
}

// Through the engine as the page reaches it: a pan leaves the live edge, a reset returns,
// and asking never writes to the console.
TEST(BehindLive, EngineAnswersPerPanelAndLogsNothing) {
    FakeHost host;
    Engine engine{host};
    ASSERT_TRUE(engine.register_panel("p", fake_canvas(std::make_shared<RecordingSurface>()), "client", "t"));
    ASSERT_TRUE(engine.register_panel("q", fake_canvas(std::make_shared<RecordingSurface>()), "client", "t"));
    for (const char* id : {"p", "q"}) {
        engine.edit_panel(id, [](Panel& p) { take_data(p, loaded_panel(UP, 100, 700, 0, 700)); });
    }
    // Counted after the setup, so lines written while registering and loading the panels do not
    // matter.
    const std::size_t lines = host.lines.size();

    EXPECT_EQ(engine.behind_live_ms("p"), AT_LIVE_EDGE);
    EXPECT_EQ(engine.behind_live_ms("nobody"), AT_LIVE_EDGE);
    // Dragging right goes back in time. The 68 px move 30 of 300 records, so about 680 px carry
    // the view; the full 800 would give only some 25.
    engine.on_mouse_down("p", 300, false);
    engine.on_mouse_move("p", 368);  // 30 records back on an 800 px canvas: view ends at 670
    engine.on_mouse_up("p");
    EXPECT_EQ(engine.behind_live_ms("p"), 30 * 10'000);
    EXPECT_EQ(engine.behind_live_ms("q"), AT_LIVE_EDGE) << "a pan without SHIFT leaves other panels alone";

    engine.on_double_click("p", false);
    EXPECT_EQ(engine.behind_live_ms("p"), AT_LIVE_EDGE) << "reset: empty and following until the reload";
    EXPECT_EQ(host.lines.size(), lines);
}

}  // namespace
}  // namespace brenvik::engine
