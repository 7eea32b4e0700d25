/*
 * Drives panels through mouse and wheel events and checks which records end up in view, how many
 * are shown and when older ones are paged in. Most tests load panels from the shared upstream,
 * send events to the engine and read the view back through visible_range. Events that need older
 * records return job ids; the test then acts as the shell, passing each id to page_begin and
 * afterwards to page_finish. On the 800 px canvas the plot starts at x = 60, so 68 px of dragging
 * is a tenth of the view.
 */
#include "tests/unit/engine/fixtures.hpp"
#include "tests/unit/engine/test_support.hpp"

#include "engine/core/engine.hpp"
#include "engine/core/render.hpp"
#include "engine/core/viewport.hpp"

#include "common/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace brenvik::engine {
namespace {

using testing::fake_canvas;
using testing::FakeHost;
using testing::loaded_panel;
using testing::RecordingSurface;
using testing::take_data;
using testing::Upstream;

const Upstream UP;

// Panels on an 800 px canvas (plot 680 px), each with its own recording surface.
class Pointer : public ::testing::Test {
protected:
    FakeHost host;
    Engine engine{host};
    // Keeps a second owner of each surface so that frames() can read its counter. Ids must have
    // gone through add: looking up any other would insert a null pointer.
    std::map<std::string, std::shared_ptr<RecordingSurface>> surfaces;

    // Points first+1..last; following the live edge, at live, older records upstream.
    void add(const std::string& id, std::uint64_t first = 100, std::uint64_t last = 700, double width = 800) {
        auto s = std::make_shared<RecordingSurface>();
        surfaces[id] = s;
        ASSERT_TRUE(engine.register_panel(id, fake_canvas(s, CssSize{width, 300}), "client", "t"));
        engine.edit_panel(id, [&](Panel& p) { take_data(p, loaded_panel(UP, first, last, 0, last)); });
    }
    const Panel& panel(const std::string& id) { return *engine.find_panel(id); }
    std::size_t start(const std::string& id) { return visible_range(panel(id)).start; }
    int frames(const std::string& id) { return surfaces[id]->frames; }
    // Presses and moves but does not release, so the caller can go on moving. It must call
    // on_mouse_up to end the drag and receive any paging jobs.
    void drag(const std::string& id, double from, double to, bool shift = false) {
        engine.on_mouse_down(id, from, shift);
        engine.on_mouse_move(id, to);
    }
};

TEST_F(Pointer, DragPinsTheViewAndSaturatesAtBothEnds) {
    add("p");  // 600 points, view 300..599
    drag("p", 300, 368);
    EXPECT_EQ(start("p"), 270u) << "68 px of a 680 px plot showing 300 records: 30 back";
    EXPECT_EQ(panel("p").viewport_seq_start, panel("p").buffer.sequence[270]);
    // Moves are measured from where the button went down, x = 300, and not from the previous move,
    // so this is a shift of -5000 px whatever came before.
    engine.on_mouse_move("p", 300 - 5000);
    EXPECT_EQ(start("p"), 300u) << "beyond the newest record: the last possible start";
    EXPECT_TRUE(panel("p").viewport_seq_start.has_value()) << "and pinned there";
    // Neither this value nor the NaN below can be converted to an integer with a defined result in
    // C++, so the shift has to be bounded before it becomes a record count.
    engine.on_mouse_move("p", 1e300);
    EXPECT_EQ(start("p"), 0u);
    engine.on_mouse_move("p", std::nan(""));
    EXPECT_EQ(start("p"), 300u) << "no shift from the anchor, which followed the live edge";
    engine.on_mouse_up("p");
    EXPECT_FALSE(panel("p").dragging);

    // A drag from outside the plot still pans; a move without a drag is a hover.
    drag("p", 10, 10 + 680);
    EXPECT_EQ(start("p"), 0u);
    engine.on_mouse_up("p");
    EXPECT_NE(engine.on_mouse_move("p", 400), "");
}

TEST_F(Pointer, WheelZoomsBySteps) {
    add("p");
    struct Step {
        double delta;
        std::uint32_t size;
    };
    // One step of 100 scales the view by 1.5: 300 becomes 450, and the opposite step divides it
    // back to 300 and then 200.
    engine.on_wheel("p", 100, 400, false);
    EXPECT_EQ(panel("p").viewport_size, 450u);
    engine.on_wheel("p", -100, 400, false);
    EXPECT_EQ(panel("p").viewport_size, 300u);
    engine.on_wheel("p", -100, 400, false);
    EXPECT_EQ(panel("p").viewport_size, 200u);
    // 25 / 1.5 is about 17, below the smallest view of 20, so the next step lands on 20 and the
    // one after changes nothing.
    engine.edit_panel("p", [](Panel& p) { p.viewport_size = 25; });
    engine.on_wheel("p", -100, 400, false);
    EXPECT_EQ(panel("p").viewport_size, 20u);
    const int before = frames("p");
    engine.on_wheel("p", -100, 400, false);
    EXPECT_EQ(panel("p").viewport_size, 20u);
    EXPECT_EQ(frames("p"), before) << "nothing changed, nothing drawn";
    // Ten million steps would overflow any count; the size stops at the largest value its type can
    // hold.
    engine.on_wheel("p", 1e9, 400, false);
    EXPECT_EQ(panel("p").viewport_size, std::numeric_limits<std::uint32_t>::max());
    EXPECT_FALSE(panel("p").viewport_seq_start.has_value()) << "a zoom from the live edge keeps following";
}

TEST_F(Pointer, ZoomKeepsTheAnchoredRecordInPlace) {
    add("p");
    // 136 px is a fifth of the plot, or 60 of the 300 records, so the start moves from 300 to 240.
    drag("p", 400, 400 + 2 * 68);  // pinned at 240
    engine.on_mouse_up("p");
    engine.edit_panel("p", [](Panel& p) { p.at_oldest = true; });  // no paging in the way
    ASSERT_EQ(start("p"), 240u);
    const std::uint64_t quarter = panel("p").buffer.sequence[240 + 75];
    // The pointer is a quarter into the plot, over record 240 + 75 = 315. In the new view of 200
    // that record must sit at offset 50, so the view starts at 265.
    engine.on_wheel("p", -100, 60 + 680 * 0.25, false);
    ASSERT_EQ(panel("p").viewport_size, 200u);
    EXPECT_EQ(panel("p").buffer.sequence[start("p") + 50], quarter) << "a quarter into the old view, a quarter into the new";
    // Three steps give 200 * 1.5 * 1.5 * 1.5 = 675, more than the 600 records held, so the start
    // is held at 0.
    engine.on_wheel("p", 300, 60 + 680, false);  // anchored at the view's last record: would start before record 0
    EXPECT_EQ(panel("p").viewport_size, 675u);
    EXPECT_EQ(start("p"), 0u);
}

TEST_F(Pointer, ShiftPanMovesEveryPanelByTheSameTime) {
    add("a");                  // 10 s per record
    add("b", 100, 400);        // 300 points, the same spacing
    ASSERT_TRUE(engine.register_panel("empty", fake_canvas(std::make_shared<RecordingSurface>()), "client", "t"));
    // Half of a's view size tells the two ways of panning apart: a tenth of b's own view would be
    // 15 records, but the same time span is 30.
    engine.edit_panel("b", [](Panel& p) { p.viewport_size = 150; });
    drag("a", 300, 368, true);  // a tenth of a's plot: 299 s of its view's 2990 s
    EXPECT_EQ(start("a"), 270u);
    // b: 1490 s over 150 records = 9.93 s per record; 299 s back = 30 records.
    EXPECT_EQ(start("b"), 150u - 30u);
    EXPECT_TRUE(panel("empty").buffer.empty());
    engine.on_mouse_up("a");
    EXPECT_FALSE(panel("a").dragging);
}

TEST_F(Pointer, ShiftWheelIsNotPassedOnWhenItPages) {
    add("a");
    add("b");
    engine.on_wheel("a", 100, 400, true);  // a's view grows to 450: it must page older records
    EXPECT_EQ(panel("a").viewport_size, 450u);
    EXPECT_TRUE(panel("a").fetching);
    EXPECT_EQ(panel("b").viewport_size, 300u);

    // With the oldest record marked as reached, b has nothing to page, so its zoom is passed on.
    // Panel a still has its page open from the first wheel and is zoomed all the same, from 450 to
    // 300.
    engine.edit_panel("b", [](Panel& p) { p.at_oldest = true; });
    engine.on_wheel("b", -100, 400, true);  // no page: the others zoom around their middles
    EXPECT_EQ(panel("b").viewport_size, 200u);
    EXPECT_EQ(panel("a").viewport_size, 300u);
}

TEST_F(Pointer, ResetEmptiesAndShiftResetsEveryone) {
    add("a");
    add("b");
    engine.on_wheel("a", 100, 400, false);
    EXPECT_TRUE(engine.on_double_click("nope", false));
    EXPECT_TRUE(engine.on_double_click("a", false));
    EXPECT_TRUE(panel("a").buffer.empty());
    EXPECT_EQ(panel("a").viewport_size, 300u);
    EXPECT_FALSE(panel("a").oldest_boundary || panel("a").newest_boundary || panel("a").live_cursor);
    EXPECT_EQ(panel("a").seq_max, 700u) << "the sequence range stays for the reload";
    EXPECT_EQ(panel("b").buffer.size(), 600u);
    host.lines.clear();
    // An unknown id does not stop a SHIFT reset, and a single console line covers all panels,
    // which is why the lines were cleared first.
    EXPECT_TRUE(engine.on_double_click("zz", true));
    EXPECT_TRUE(panel("b").buffer.empty());
    ASSERT_EQ(host.lines.size(), 1u);
    EXPECT_EQ(host.last(), "[brenvik-wasm] SHIFT-double-click on 'zz': reset all panels to live");
}

TEST_F(Pointer, ReleasingAPanPagesAndTheShellInstallsThePage) {
    add("p", 1000, 1600);  // points 1001..1600, the upstream holds from 0
    drag("p", 300, 300 + 680);  // 300 records back: the view starts at the first point
    const std::vector<std::uint32_t> jobs = engine.on_mouse_up("p");
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_TRUE(panel("p").fetching);
    // The first job is still open, so a second release hands out nothing until page_finish clears
    // fetching.
    EXPECT_TRUE(engine.on_mouse_up("p").empty()) << "one page at a time";
    host.lines.clear();
    const LoadStep begin = engine.page_begin(jobs[0]);
    ASSERT_EQ(begin.kind, StepKind::Fetch);
    // Points begin one above the first loaded record, so 1000 is already held and the page asks
    // for 999 and older.
    EXPECT_EQ(begin.text, "/api/sequence?tag=t&type=client&seq=999&limit=300&direction=backward");
    EXPECT_EQ(host.last(), "[brenvik-wasm] panel 'p' fetching backward: " + begin.text);
    HttpOutcome page;
    page.status = 200;
    // Records 700 to 999 are 300 in all, as many as the limit asks for, and add 300 points in
    // front of the existing 600.
    page.body = json::to_json(UP.answer(700, 999, 0, 1600));
    engine.page_finish(jobs[0], page);
    EXPECT_EQ(host.last(), "[brenvik-wasm] panel 'p' spliced 300 rate points backward (buffer: 600 \xE2\x86\x92 900)");
    EXPECT_FALSE(panel("p").fetching);
    EXPECT_TRUE(testing::rates_are_true(UP, panel("p").buffer));
    // The view is pinned to a sequence and not to an index, so 300 points added in front move its
    // start from 0 to 300.
    EXPECT_EQ(start("p"), 300u) << "the view stays on its records";

    // A transport failure is the one paging failure that is reported.
    engine.on_mouse_down("p", 300, false);
    engine.on_mouse_move("p", 300 + 680);
    const auto again = engine.on_mouse_up("p");
    ASSERT_EQ(again.size(), 1u);
    ASSERT_EQ(engine.page_begin(again[0]).kind, StepKind::Fetch);
    HttpOutcome lost;
    lost.transport_error = "TypeError: Failed to fetch";
    engine.page_finish(again[0], lost);
    EXPECT_EQ(host.last(), "[brenvik-wasm] fetch_direction failed: TypeError: Failed to fetch");
    // A failed page must clear the flag as well, or the panel could not page again.
    EXPECT_FALSE(panel("p").fetching);
}

TEST_F(Pointer, UnknownPanelsAndEmptyBuffersAreNoOps) {
    add("p");
    engine.on_mouse_down("nope", 1, true);
    EXPECT_EQ(engine.on_mouse_move("nope", 1), "");
    EXPECT_TRUE(engine.on_mouse_up("nope").empty());
    engine.on_mouse_leave("nope");
    // Even with SHIFT held, a wheel over an unknown id must not zoom the known panels, as the next
    // check shows.
    EXPECT_TRUE(engine.on_wheel("nope", 100, 1, true).empty());
    EXPECT_EQ(panel("p").viewport_size, 300u);

    // A SHIFT gesture released over an unknown id still checks every panel for paging.
    drag("p", 300, 368, true);
    EXPECT_EQ(engine.on_mouse_up("nope").size(), 1u);
    EXPECT_TRUE(panel("p").fetching);
}

}  // namespace
}  // namespace brenvik::engine
