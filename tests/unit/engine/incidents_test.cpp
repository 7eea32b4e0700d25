// The incident tools: range figures against a hand computation over the raw records,
// episode navigation through the engine (paging older records in), the stale warning and
// the overlay, which never changes the frame below it.

#include "tests/unit/engine/fixtures.hpp"
#include "tests/unit/engine/test_support.hpp"

#include "engine/core/engine.hpp"
#include "engine/core/format.hpp"
#include "engine/core/incidents.hpp"
#include "engine/core/paint_incidents.hpp"
#include "engine/core/range_stats.hpp"

#include "common/json_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace brenvik::engine {
namespace {

using testing::fake_canvas;
using testing::FakeHost;
using testing::ok;
using testing::RecordingSurface;
using testing::rfc3339;
using testing::STEP_S;
using testing::T0;
using testing::Upstream;

// ---- Range figures ----

// What the card's figures must be, from the raw records alone: the gains of each record in
// [from, to] against the record before it, a counter that went backwards gaining 0.
struct HandFigures {
    std::size_t records = 0;
    std::array<std::uint64_t, 5> gains{};
    double median = 0, p99 = 0, lowest = INFINITY, highest = -INFINITY;
};

HandFigures by_hand(const std::vector<ClientGraphPoint>& raw, double from, double to) {
    HandFigures h;
    std::vector<double> avg;
    for (std::size_t i = 1; i < raw.size(); ++i) {
        const double t = *parse_timestamp(raw[i].timestamp);
        if (t < from || t > to) continue;
        ++h.records;
        const std::uint64_t now[] = {raw[i].sent, raw[i].received, raw[i].lost, raw[i].reordered, raw[i].duplicated};
        const std::uint64_t was[] = {raw[i - 1].sent, raw[i - 1].received, raw[i - 1].lost, raw[i - 1].reordered,
                                     raw[i - 1].duplicated};
        for (std::size_t k = 0; k < 5; ++k) h.gains[k] += now[k] >= was[k] ? now[k] - was[k] : 0;
        avg.push_back(static_cast<double>(raw[i].rtt_avg_ns));
        h.lowest = std::min(h.lowest, static_cast<double>(raw[i].rtt_min_ns));
        h.highest = std::max(h.highest, static_cast<double>(raw[i].rtt_max_ns));
    }
    std::sort(avg.begin(), avg.end());
    if (!avg.empty()) {
        const std::size_t n = avg.size();
        h.median = n % 2 ? avg[n / 2] : (avg[n / 2 - 1] + avg[n / 2]) / 2;
        h.p99 = avg[static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(n))) - 1];
    }
    return h;
}

TEST(RangeStats, ClientFiguresEqualAHandComputationOverTheRecords) {
    struct Case {
        const char* name;
        std::uint64_t restart_every;
        double from, to;  // in records after T0
    };
    const Case cases[] = {
        {"middle of the buffer", 0, 120.0, 250.0},
        {"bounds reversed", 0, 250.0, 120.0},
        {"from before the buffer: the first row's gain is against the boundary record", 0, 0.0, 130.0},
        {"counters restart inside the range", 37, 100.0, 300.0},
        {"one record", 0, 150.0, 150.0},
        {"between two records", 0, 150.2, 150.8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Upstream up{c.restart_every};
        const auto raw = up.records(100, 400);
        const RateBuffer buffer = to_rates(raw, nullptr);
        const double from = T0 + STEP_S * c.from, to = T0 + STEP_S * c.to;
        const auto got = range_stats(buffer, RawRecord(raw.front()), from, to);
        const HandFigures want = by_hand(raw, std::min(from, to), std::max(from, to));
        if (want.records == 0) {
            EXPECT_FALSE(got);
            continue;
        }
        ASSERT_TRUE(got);
        EXPECT_EQ(got->records, want.records);
        for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(got->gains[k], want.gains[k]) << "counter " << k;
        EXPECT_EQ(got->rtt_median_ns, want.median);
        EXPECT_EQ(got->rtt_p99_ns, want.p99);
        EXPECT_EQ(got->rtt_min_ns, want.lowest);
        EXPECT_EQ(got->rtt_max_ns, want.highest);
        // The gains run from the record before the first in range.
        EXPECT_EQ(got->gain_span_s, got->end_s - got->start_s + STEP_S);
    }
}

TEST(RangeStats, CardTextsForBothKinds) {
    const Upstream up;
    const auto raw = up.records(100, 400);
    const auto client = range_stats(to_rates(raw, nullptr), RawRecord(raw.front()), T0 + 1010.0, T0 + 1040.0);
    ASSERT_TRUE(client);
    const std::string text = range_stats_json(*client);
    const HandFigures h = by_hand(raw, T0 + 1010.0, T0 + 1040.0);
    EXPECT_NE(text.find("\"start\":\"12:16:50\",\"end\":\"12:17:20\",\"span\":\"30 s\",\"records\":4,\"first_sequence\":101,\"last_sequence\":104"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[\"Lost\",\"" + std::to_string(h.gains[2]) + "\"]"), std::string::npos) << text;
    const std::string loss = fixed(100.0 * static_cast<double>(h.gains[2]) / static_cast<double>(h.gains[0]), 2);
    EXPECT_NE(text.find("[\"Loss\",\"" + loss + " %\"]"), std::string::npos) << text;
    EXPECT_NE(text.find("[\"RTT median\",\"" + format_ms(h.median) + " ms\"]"), std::string::npos) << text;

    // A server range: packets over the time the gains cover.
    std::vector<ServerGraphPoint> server;
    for (std::uint64_t s = 0; s <= 10; ++s) {
        ServerGraphPoint r;
        r.sequence = s;
        r.timestamp = rfc3339(T0 + STEP_S * static_cast<double>(s));
        r.packets_received = 1000 * s;
        r.packets_sent = 995 * s;
        r.recv_error = s / 4;
        server.push_back(r);
    }
    const auto stats = range_stats(to_rates(server, nullptr), RawRecord(server.front()), T0, T0 + 100.0);
    ASSERT_TRUE(stats);
    const std::string s = range_stats_json(*stats);
    EXPECT_NE(s.find("[\"Received\",\"10000\"],[\"Sent\",\"9950\"],[\"Receive errors\",\"2\"]"), std::string::npos)
        << s;
    EXPECT_NE(s.find("[\"Mean received\",\"100.0 pps\"],[\"Mean sent\",\"99.5 pps\"]"), std::string::npos) << s;
}

// ---- Episodes through the engine ----

// Client records 10 s apart, 10 packets sent each; a record in `lossy` lost 3 of them.
struct LossyUpstream {
    std::set<std::uint64_t> lossy;

    ClientGraphPoint record(std::uint64_t seq) const {
        ClientGraphPoint r;
        r.sequence = seq;
        r.timestamp = rfc3339(T0 + STEP_S * static_cast<double>(seq));
        r.rtt_avg_ns = r.rtt_min_ns = r.rtt_max_ns = 1'000'000;
        r.sent = 10 * seq;
        r.lost = 3 * static_cast<std::uint64_t>(std::distance(lossy.begin(), lossy.upper_bound(seq)));
        r.received = r.sent - r.lost;
        return r;
    }
    DataResponse<ClientGraphPoint> answer(std::uint64_t from, std::uint64_t to, std::uint64_t gmin) const {
        DataResponse<ClientGraphPoint> a;
        for (std::uint64_t s = from; s <= to; ++s) a.records.push_back(record(s));
        a.seq_min = from;
        a.seq_max = to;
        a.global_seq_min = gmin;
        a.global_seq_max = 2000;
        return a;
    }
};

class Incidents : public ::testing::Test {
protected:
    FakeHost host;
    Engine engine{host};
    std::shared_ptr<RecordingSurface> frame = std::make_shared<RecordingSurface>();
    std::shared_ptr<RecordingSurface> overlay = std::make_shared<RecordingSurface>();
    // Losses at 1450 and 1800 in the buffer and at 1000, two pages before it.
    LossyUpstream up{{1000, 1450, 1800}};

    void SetUp() override {
        ASSERT_TRUE(engine.register_panel("p", fake_canvas(frame), "client", "t"));
        ASSERT_TRUE(engine.attach_overlay("p", fake_canvas(overlay)));
        load(1400, 2000, 0);
    }
    // Points first+1..last following the live edge, the upstream holding from `gmin`.
    void load(std::uint64_t first, std::uint64_t last, std::uint64_t gmin, std::string_view id = "p") {
        engine.edit_panel(id, [&](Panel& p) {
            Panel q;
            const auto a = up.answer(first, last, gmin);
            q.buffer = to_rates(a.records, nullptr);
            q.seq_min = first;
            q.seq_max = q.global_seq_max = last;
            q.global_seq_min = gmin;
            q.oldest_boundary = RawRecord(a.records.front());
            q.newest_boundary = RawRecord(a.records.back());
            q.at_live = true;
            q.at_oldest = first <= gmin;
            testing::take_data(p, std::move(q));
        });
    }
    const Panel& panel() { return *engine.find_panel("p"); }
    // The sequence in the middle of the view.
    std::uint64_t middle() {
        const VisibleRange vr = visible_range(panel());
        return panel().buffer.sequence[vr.start + (vr.end - vr.start) / 2];
    }
    // Whether the view shows `seq` in its middle, or as near it as the buffer's ends allow.
    bool centred_on(std::uint64_t seq) {
        const VisibleRange vr = visible_range(panel());
        const auto& b = panel().buffer;
        if (vr.end <= vr.start || b.sequence[vr.start] > seq || b.sequence[vr.end - 1] < seq) return false;
        return middle() == seq || (vr.start == 0 && middle() > seq) || (vr.end == b.size() && middle() < seq);
    }
    // Answers the page the job asks for from the upstream.
    void serve(std::uint32_t job) {
        const LoadStep begin = engine.page_begin(job);
        ASSERT_EQ(begin.kind, StepKind::Fetch);
        const testing::PageAsk ask = testing::page_asked(begin.text, 2000);
        engine.page_finish(job, ok(json::to_json(up.answer(ask.from, ask.to, 0))));
    }
};

TEST_F(Incidents, StepsMoveTheViewToEachEpisodeInTurnAndPageOlderRecordsIn) {
    using Kind = Engine::ViewStep::Kind;
    // A step as the shell takes it: the pages it asks for are fetched and installed.
    auto step = [&](int direction, bool continuing = false) {
        const Engine::ViewStep s = engine.episode_step("p", direction, continuing);
        for (std::uint32_t job : s.jobs) serve(job);
        return s.kind;
    };
    EXPECT_EQ(engine.episode_count("p"), 2);
    EXPECT_EQ(engine.episode_count("nope"), -1);
    EXPECT_EQ(step(1), Kind::None) << "nothing after the newest";

    EXPECT_EQ(step(-1), Kind::Moved);
    EXPECT_TRUE(centred_on(1800));
    EXPECT_TRUE(panel().viewport_seq_start) << "pinned like a pan";
    EXPECT_EQ(step(-1), Kind::Moved);
    EXPECT_TRUE(centred_on(1450));
    EXPECT_EQ(step(1), Kind::Moved);
    EXPECT_EQ(middle(), 1800u);
    EXPECT_EQ(step(-1), Kind::Moved);
    EXPECT_EQ(middle(), 1450u) << "the pages the first visit asked for give it room now";

    // Nothing older in the buffer: the view goes to its start and older records are paged in
    // until the episode at 1000 turns up.
    ASSERT_GT(panel().buffer.sequence[0], 1000u);
    Kind kind = step(-1);
    EXPECT_EQ(kind, Kind::Paging);
    for (int round = 0; kind == Kind::Paging && round < 5; ++round) kind = step(-1, true);
    EXPECT_EQ(kind, Kind::Moved);
    EXPECT_EQ(middle(), 1000u);
    // Forward again: the newer records the search let go are paged back in.
    kind = step(1);
    for (int round = 0; kind == Kind::Paging && round < 5; ++round) kind = step(1, true);
    EXPECT_EQ(kind, Kind::Moved);
    EXPECT_EQ(middle(), 1450u);
}

TEST_F(Incidents, ABackwardSearchStopsADayBackOrAtTheOldestRecord) {
    load(1900, 2000, 1850);
    EXPECT_EQ(engine.episode_step("p", -1, false).kind, Engine::ViewStep::Kind::Paging);
    engine.edit_panel("p", [](Panel& p) { p.fetching = false; });
    load(1900, 2000, 1900);  // the buffer starts at the oldest record
    EXPECT_EQ(engine.episode_step("p", -1, false).kind, Engine::ViewStep::Kind::None);

    // A day of records behind the view's middle has been searched: no further.
    load(1900, 2000, 0);
    engine.edit_panel("p", [](Panel& p) { p.incidents.search_origin_s = p.buffer.time_s[0] + EPISODE_SEARCH_SPAN_S; });
    EXPECT_EQ(engine.episode_step("p", -1, true).kind, Engine::ViewStep::Kind::None);
}

TEST_F(Incidents, HoveredEpisodeReadOut) {
    engine.on_mouse_move("p", 60.0);  // the first record of the view: 1701, quiet
    EXPECT_EQ(engine.hovered_episode("p"), "");
    engine.episode_step("p", -1, false);  // 1800 in the middle of an 800-px canvas
    engine.on_mouse_move("p", 401.0);
    EXPECT_EQ(engine.hovered_episode("p"),
              "{\"start\":\"17:00:00\",\"duration\":\"0 s\",\"outage\":false,\"totals\":["
              "{\"name\":\"lost\",\"value\":3,\"color\":\"#d32f2f\"},"
              "{\"name\":\"reordered\",\"value\":0,\"color\":\"#e65100\"},"
              "{\"name\":\"duplicated\",\"value\":0,\"color\":\"#7b1fa2\"}]}");
}

// ---- The overlay ----

TEST_F(Incidents, OverlayDrawsBandsAndTheRangeAndLeavesTheFrameAsItWas) {
    // The frame of a panel without an overlay, in the same state.
    auto bare = std::make_shared<RecordingSurface>();
    ASSERT_TRUE(engine.register_panel("bare", fake_canvas(bare), "client", "t"));
    load(1400, 2000, 0, "bare");
    ASSERT_TRUE(engine.select_range("p", 100.0, 300.0, false));
    engine.redraw_panel("p");
    engine.redraw_panel("bare");
    ASSERT_EQ(frame->calls.size(), bare->calls.size());
    for (std::size_t i = 0; i < frame->calls.size(); ++i) EXPECT_EQ(frame->calls[i].str(), bare->calls[i].str());

    ASSERT_FALSE(overlay->calls.empty());
    EXPECT_EQ(overlay->calls[1].str(), "clearRect(0,0,800,300)");
    // One band: the episode at 1800 (the view shows 1701..2000), lost's colour, 3 px wide.
    const double x = MARGIN_LEFT_CSS + 680.0 * 99.0 / 299.0;
    bool band = false;
    for (std::size_t i = 0; i < overlay->calls.size(); ++i) {
        const auto& c = overlay->calls[i];
        if (c.op != "fillRect" || overlay->style_at(i, "fillStyle") != "rgba(211,47,47,0.16)") continue;
        band = true;
        EXPECT_NEAR(c.args[0], x - 1.5, 1e-9);
        EXPECT_EQ(c.args[2], MIN_BAND_CSS);
    }
    EXPECT_TRUE(band);
    EXPECT_EQ(overlay->count("fillRect"), 4u) << "the band, the range and its two edges";

    // Every panel, then cleared on one.
    ASSERT_TRUE(engine.select_range("p", 100.0, 300.0, true));
    EXPECT_TRUE(engine.find_panel("bare")->incidents.range);
    EXPECT_NE(engine.range_stats("bare"), "");
    engine.clear_range("bare");
    EXPECT_EQ(engine.range_stats("bare"), "");
    EXPECT_NE(engine.range_stats("p"), "");
    EXPECT_FALSE(engine.select_range("nope", 0, 1, false));
}

// ---- The stale warning ----

TEST_F(Incidents, StaleWarningAfterThreeCadencesAndAtLeastThirtySeconds) {
    const double newest_ms = (T0 + STEP_S * 2000.0) * 1000.0;  // 17:33:20
    struct Case {
        const char* name;
        double now_ms;
        bool listed;
        std::string note;
    };
    // Records every 10 s: three cadences (30 s) is also the least.
    const Case cases[] = {
        {"fresh", newest_ms + 5'000, true, ""},
        {"exactly three cadences", newest_ms + 30'000, true, ""},
        {"just over", newest_ms + 30'001, true, "No new records since 17:33:20 (30 s)"},
        {"minutes", newest_ms + 12 * 60'000 + 5'000, true, "No new records since 17:33:20 (12 min 5 s)"},
        {"unlisted", newest_ms + 60'000, false, "No new records since 17:33:20 (1 min 0 s); the upstream no longer lists t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(engine.update_stale("p", c.now_ms, c.listed), c.note);
        EXPECT_EQ(overlay->text(c.note) != nullptr, !c.note.empty());
    }
    // A view away from the live edge is not following anything.
    engine.episode_step("p", -1, false);
    EXPECT_EQ(engine.update_stale("p", newest_ms + 600'000, true), "");
}

TEST(IncidentTexts, DurationsAndColours) {
    const std::pair<double, const char*> durations[] = {
        {-1, "0 s"}, {NAN, "0 s"}, {0.9, "0 s"}, {42, "42 s"}, {60, "1 min 0 s"}, {185, "3 min 5 s"},
        {7800, "2 h 10 min"}, {100800, "1 d 4 h"},
    };
    for (const auto& [s, text] : durations) EXPECT_EQ(duration_words(s), text) << s;
    EXPECT_EQ(with_alpha("#d32f2f", 0.4), "rgba(211,47,47,0.40)");
    EXPECT_EQ(with_alpha("rgb(1,2,3)", 0.4), "rgb(1,2,3)");
    EXPECT_EQ(with_alpha("#12345g", 0.4), "#12345g");
}

}  // namespace
}  // namespace brenvik::engine
