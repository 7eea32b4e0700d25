/*
 * Checks the text and colour of the status line against a table of panel states. Each row builds a
 * fresh panel, lets its setup function change flags or pin the view, and passes the panel with its
 * visible range to status_line. Together the rows fix an order of precedence: fetching comes
 * first, then a poll interval when the view reaches the live edge, then aging when it touches the
 * oldest record, and passive otherwise. The live and oldest flags count only when the view is at
 * the matching end.
 */
#include "engine/core/status_line.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace brenvik::engine {
namespace {

// `n` records `step_s` apart, sequences from 1000, viewport 300.
Panel panel(std::size_t n, double step_s) {
    Panel p;
    p.tag_type = p.buffer.kind = TagType::Server;
    // Only times and sequences are filled. The spacing of the times is what the poll interval is
    // estimated from; the other columns stay empty.
    for (std::size_t r = 0; r < n; ++r) {
        p.buffer.time_s.push_back(1714564800.0 + step_s * static_cast<double>(r));
        p.buffer.sequence.push_back(1000 + r);
    }
    return p;
}

TEST(StatusLine, FromPanelState) {
    struct Case {
        std::string name;
        std::size_t records;
        double step_s;
        // Runs after the records are in place, so it can pin the view to one of their sequences.
        std::function<void(Panel&)> setup;
        std::string text;
        StatusColor color;
    };
    // A std::string and not a bare literal, so that "600" + dot in the table concatenates.
    const std::string dot = " records \xC2\xB7 ";
    const Case cases[] = {
        {"fetching wins over live", 600, 10, [](Panel& p) { p.fetching = p.at_live = p.at_oldest = true; },
         "[600 records, fetching...]", StatusColor::Fetching},
        {"fetching an empty panel", 0, 10, [](Panel& p) { p.fetching = true; }, "[0 records, fetching...]",
         StatusColor::Fetching},
        {"live, following", 600, 10, [](Panel& p) { p.at_live = true; }, "600" + dot + "poll 10 s", StatusColor::Dim},
        {"live, cadence with a decimal", 600, 2.5, [](Panel& p) { p.at_live = true; }, "600" + dot + "poll 2.5 s",
         StatusColor::Dim},
        {"live, cadence clamped up", 600, 0.2, [](Panel& p) { p.at_live = true; }, "600" + dot + "poll 1 s",
         StatusColor::Dim},
        {"live, cadence clamped down", 600, 600, [](Panel& p) { p.at_live = true; }, "600" + dot + "poll 60 s",
         StatusColor::Dim},
        {"live, no estimate falls back to 10 s", 3, 4, [](Panel& p) { p.at_live = true; }, "3" + dot + "poll 10 s",
         StatusColor::Dim},
        {"live, pinned exactly at the end", 600, 10,
         [](Panel& p) {
             // Sequences run from 1000 to 1599, so the last full view of 300 starts at 1600 - 300
             // = 1300. A view pinned there still counts as live.
             p.at_live = true;
             p.viewport_seq_start = 1300;
         },
         "600" + dot + "poll 10 s", StatusColor::Dim},
        {"live, pinned past the newest record", 600, 10,
         [](Panel& p) {
             p.at_live = true;
             // Beyond the newest record, 1599, the pin is held at the last possible view, which is
             // live again.
             p.viewport_seq_start = 5000;
         },
         "600" + dot + "poll 10 s", StatusColor::Dim},
        {"live flag, pinned one record back", 600, 10,
         [](Panel& p) {
             p.at_live = true;
             // The view covers 1299 to 1598 and misses the newest record by one, which is enough
             // to lose the live state.
             p.viewport_seq_start = 1299;
         },
         "600" + dot + "poll passive", StatusColor::Dim},
        {"whole buffer in view: live beats aging", 200, 10, [](Panel& p) { p.at_live = p.at_oldest = true; },
         "200" + dot + "poll 10 s", StatusColor::Dim},
        {"aging, pinned at the start", 600, 10,
         [](Panel& p) {
             p.at_oldest = true;
             p.viewport_seq_start = 1000;
         },
         "600" + dot + "poll aging", StatusColor::Dim},
        {"aging, whole buffer in view without the live edge", 200, 10, [](Panel& p) { p.at_oldest = true; },
         "200" + dot + "poll aging", StatusColor::Dim},
        {"oldest flag, view not at the start", 600, 10, [](Panel& p) { p.at_oldest = true; },
         "600" + dot + "poll passive", StatusColor::Dim},
        {"both flags, pinned in the middle", 600, 10,
         [](Panel& p) {
             p.at_live = p.at_oldest = true;
             // The view covers 1100 to 1399 and touches neither end, so both flags are ignored.
             p.viewport_seq_start = 1100;
         },
         "600" + dot + "poll passive", StatusColor::Dim},
        {"no flags", 600, 10, [](Panel&) {}, "600" + dot + "poll passive", StatusColor::Dim},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Panel p = panel(c.records, c.step_s);
        c.setup(p);
        const StatusLine line = status_line(p, visible_range(p));
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(line.color, c.color);
    }
}

}  // namespace
}  // namespace brenvik::engine
