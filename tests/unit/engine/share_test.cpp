// Shareable views and CSV export: the view's state round-trips through restore_view (paging
// older records in when the view lies before the buffer), and the CSV holds the drawn
// values of exactly the records in view, with cells that stay text in a spreadsheet.

#include "tests/unit/engine/fixtures.hpp"
#include "tests/unit/engine/test_support.hpp"

#include "engine/core/csv_export.hpp"
#include "engine/core/engine.hpp"

#include "common/json_writer.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace brenvik::engine {
namespace {

using testing::fake_canvas;
using testing::FakeHost;
using testing::ok;
using testing::RecordingSurface;
using testing::Upstream;

// Panels are loaded from this source, pages are answered from it and expected cells are computed
// from it, so loaded and expected values come from the same place.
const Upstream UP;

class Share : public ::testing::Test {
protected:
    FakeHost host;
    Engine engine{host};

    void SetUp() override {
        ASSERT_TRUE(engine.register_panel("p", fake_canvas(std::make_shared<RecordingSurface>()), "client", "t"));
        // Points 1401..2000 following the live edge; the upstream holds from 0.
        engine.edit_panel("p", [](Panel& p) { testing::take_data(p, testing::loaded_panel(UP, 1400, 2000, 0, 2000)); });
    }
    const Panel& panel() { return *engine.find_panel("p"); }
    // Plays the shell for one paging job: page_begin gives the request text, page_asked reads the
    // sequence range out of it, and the matching records go back through page_finish. The ASSERT
    // leaves only this helper, so the calling test runs on after a failure here.
    void serve(std::uint32_t job) {
        const LoadStep begin = engine.page_begin(job);
        ASSERT_EQ(begin.kind, StepKind::Fetch);
        const testing::PageAsk ask = testing::page_asked(begin.text, 2000);
        engine.page_finish(job, ok(json::to_json(UP.answer(ask.from, ask.to, 0, 2000))));
    }
};

TEST_F(Share, ViewStateRoundTripsThroughRestoreViewPagingOlderRecordsIn) {
    EXPECT_EQ(engine.view_state("p"),
              "{\"pinned\":false,\"first_sequence\":1701,\"last_sequence\":2000,\"size\":300,"
              "\"first\":\"2024-05-01 16:43:30\",\"last\":\"2024-05-01 17:33:20\"}");
    EXPECT_EQ(engine.view_state("nope"), "");

    // A view 900 records before the buffer, 100 wide: pages come until it is filled.
    Engine::ViewStep step = engine.restore_view("p", 500, 100);
    int rounds = 0;
    // Each pass serves the jobs handed out, then repeats the same request, because the view moves
    // only once its records are in. The cap on rounds turns a view that never fills into a failed
    // assertion below instead of an endless loop.
    while (step.kind == Engine::ViewStep::Kind::Paging && ++rounds < 20) {
        for (std::uint32_t job : step.jobs) serve(job);
        step = engine.restore_view("p", 500, 100);
    }
    ASSERT_EQ(step.kind, Engine::ViewStep::Kind::Moved);
    for (std::uint32_t job : step.jobs) serve(job);
    EXPECT_GT(rounds, 1);
    EXPECT_NE(engine.view_state("p").find("\"pinned\":true,\"first_sequence\":500,\"last_sequence\":599,\"size\":100"),
              std::string::npos)
        << engine.view_state("p");
    EXPECT_TRUE(testing::rates_are_true(UP, panel().buffer));

    // Outside input: sizes are clamped, a start past the newest view follows the live edge.
    struct Case {
        std::uint64_t seq;
        std::uint32_t size;
        std::string_view want;
    };
    // A size of 1 is raised to 20, so the view from 550 ends at 550 + 20 - 1 = 569. Four billion
    // still fits the 32-bit parameter and is cut to 200000.
    const Case cases[] = {
        {550, 1, "\"first_sequence\":550,\"last_sequence\":569,\"size\":20"},
        {550, 4'000'000'000u, "\"size\":200000"},
    };
    for (const Case& c : cases) {
        step = engine.restore_view("p", c.seq, c.size);
        EXPECT_NE(engine.view_state("p").find(c.want), std::string::npos) << engine.view_state("p");
    }
    // Jobs from the restores above were not served, so the panel is loaded afresh. With 2000 as
    // the newest record, the last full view of 300 starts at 2000 - 300 + 1 = 1701.
    engine.edit_panel("p", [](Panel& p) { testing::take_data(p, testing::loaded_panel(UP, 1400, 2000, 0, 2000)); });
    engine.restore_view("p", 99'999, 300);
    EXPECT_NE(engine.view_state("p").find("\"first_sequence\":1701"), std::string::npos) << engine.view_state("p");
    EXPECT_EQ(engine.restore_view("nope", 1, 300).kind, Engine::ViewStep::Kind::None);
}

TEST_F(Share, CsvHoldsTheDrawnValuesOfTheRecordsInView) {
    // Toggling an attribute must not change the export: the header and rows below still carry
    // sent_pps.
    engine.toggle_attribute("p", "sent");
    const std::string csv = engine.export_csv("p", false);
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "timestamp,sequence,rtt_avg_ms,rtt_min_ms,rtt_max_ms,sent_pps,lost_pps,reordered_pps,duplicated_pps\r");
    std::size_t rows = 0;
    // One below the first visible sequence, because the loop increments before it compares; 300
    // rows then end at 2000.
    std::uint64_t seq = 1700;
    while (std::getline(in, line)) {
        ++seq;
        ++rows;
        ASSERT_EQ(line.back(), '\r');
        std::vector<std::string> cells;
        // getline removes only the line feed, so the carriage return is cut off here or it would
        // end up in the ninth cell. Splitting on bare commas works because none of these cells is
        // quoted.
        std::istringstream cols(line.substr(0, line.size() - 1));
        for (std::string cell; std::getline(cols, cell, ',');) cells.push_back(cell);
        ASSERT_EQ(cells.size(), 9u) << line;
        const ClientGraphPoint r = UP.record(seq);
        EXPECT_EQ(cells[0], r.timestamp.substr(0, 19) + ".000Z");
        EXPECT_EQ(cells[1], std::to_string(seq));
        // The shortest texts read back as exactly the numbers the graph draws.
        const double want[] = {static_cast<double>(r.rtt_avg_ns) / 1e6, static_cast<double>(r.rtt_min_ns) / 1e6,
                               static_cast<double>(r.rtt_max_ns) / 1e6, UP.rate(seq, 0), UP.rate(seq, 2),
                               UP.rate(seq, 3), UP.rate(seq, 4)};
        for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(std::stod(cells[2 + i]), want[i]) << line << " column " << i;
    }
    EXPECT_EQ(rows, 300u);
    EXPECT_EQ(seq, 2000u);
    const std::string whole = engine.export_csv("p", true);
    // With true the export covers the whole buffer, not the view: 600 points plus the header line.
    EXPECT_EQ(std::count(whole.begin(), whole.end(), '\n'), 601);
    EXPECT_EQ(engine.export_csv("nope", false), "");
}

TEST(Csv, CellsThatWouldRunAsFormulasStayText) {
    // A comma, quote or line feed makes the cell quoted, with inner quotes doubled. A leading =,
    // +, -, @, tab or carriage return also gets an apostrophe inside the quotes. This goes by the
    // first character alone, so the text -2 is changed as well, while 12.5 passes through.
    const std::pair<std::string_view, std::string_view> cells[] = {
        {"plain", "plain"},         {"12.5", "12.5"},
        {"a,b", "\"a,b\""},         {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"=cmd()", "\"'=cmd()\""},  {"+1", "\"'+1\""},
        {"-2", "\"'-2\""},          {"@SUM(A1)", "\"'@SUM(A1)\""},
        {"\tx", "\"'\tx\""},        {"\rx", "\"'\rx\""},
        {"line\nbreak", "\"line\nbreak\""},
    };
    for (const auto& [cell, want] : cells) {
        std::string out;
        append_cell(out, cell);
        EXPECT_EQ(out, want) << cell;
    }
}

}  // namespace
}  // namespace brenvik::engine
