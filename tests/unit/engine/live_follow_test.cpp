/*
 * Tests how panels follow the live edge, first function by function and then as whole ticks
 * through the engine. Planning groups the panels by tag into poll requests, each entry carrying a
 * cursor that says where its answer starts. The answer is applied to the panel's buffer, or
 * rejected, which sends the panel to a reload. An engine tick runs in a fixed order: poll_begin,
 * then poll_next and poll_apply for each request, then poll_end, which hands back the panels to
 * reload. Expected figures come from the shared constant upstream, so rates and counters in a
 * buffer can be compared with the records behind them.
 */
#include "tests/unit/engine/fixtures.hpp"
#include "tests/unit/engine/test_support.hpp"

#include "engine/core/buffer_plan.hpp"
#include "engine/core/engine.hpp"
#include "engine/core/live_follow.hpp"
#include "engine/core/render.hpp"

#include "common/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <map>
#include <tuple>

namespace brenvik::engine {
namespace {

using testing::loaded_panel;
using testing::rates_are_true;
using testing::Upstream;

// Shared by the tests and never modified, so any record, rate or answer can be recomputed from its
// sequence number alone.
const Upstream UP;
// The run that cursors built by UP.series carry: after an answer up to 710 the panel's cursor
// reads "t:" + RUN + ":710". Tests that need a different run use one ending in bb.
const std::string RUN = "00000000000000aa";

// "c1000": built by appending, which keeps GCC 12's false -Wrestrict off "c" + to_string.
std::string numbered(std::string_view prefix, int n) {
    std::string s(prefix);
    s += std::to_string(n);
    return s;
}

// A client panel on `tag` holding points first+1..last, following the live edge.
Panel live_panel(std::string tag, std::uint64_t first = 100, std::uint64_t last = 699, std::uint64_t gmax = 699) {
    // Record `first` only serves as the predecessor for the first rate, so the defaults give 599
    // points, 101..699. A gmax above `last` describes an upstream that has newer records than the
    // panel holds.
    Panel p = loaded_panel(UP, first, last, 0, gmax);
    p.tag = std::move(tag);
    return p;
}

// Owns the panels that a plan is made from. The deque matters: growing at the back leaves existing
// elements where they are, so references from add() and the pointers handed out by named() stay
// valid. Those pointers borrow from items, so this object has to outlive the plan's input.
struct Panels {
    std::deque<std::pair<std::string, Panel>> items;
    Panel& add(std::string id, Panel p) { return items.emplace_back(std::move(id), std::move(p)).second; }
    std::vector<NamedPanel> named() const {
        std::vector<NamedPanel> out;
        for (const auto& [id, p] : items) out.push_back({id, &p});
        // Sorted by id, so a test may add panels in whatever order it likes. The comparison is by
        // text, which puts "p10" before "p2".
        std::sort(out.begin(), out.end(), [](const NamedPanel& a, const NamedPanel& b) { return a.id < b.id; });
        return out;
    }
};

// A cursor is tag, optional run and sequence, separated by colons. A bad run costs only the run,
// while a bad sequence leaves the cursor without a position.
TEST(Cursor, Parses) {
    struct Case {
        std::string_view text;
        std::optional<std::string> run;
        std::optional<std::uint64_t> seq;
    };
    // The edges worth knowing: a leading plus is accepted, an empty run counts as none, and
    // 99999999999999999999 does not fit in 64 bits, so it gives no sequence rather than a wrapped
    // or clamped one.
    const Case cases[] = {
        {"t:5", std::nullopt, 5},
        {"t:00000000000000aa:+7", RUN, 7},
        {"t::7", std::nullopt, 7},
        {"t:NOTAHEXRUN00000:7", std::nullopt, 7},  // not a run: the server would refuse it
        {"t:a:b:7", std::nullopt, 7},
        {"t:x", std::nullopt, std::nullopt},
        {"t:", std::nullopt, std::nullopt},
        {"t:99999999999999999999", std::nullopt, std::nullopt},
        {"no colon", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const CursorParts parts = parse_cursor(c.text);
        EXPECT_EQ(parts.run, c.run);
        EXPECT_EQ(parts.sequence, c.seq);
    }
}

// Four panels, each left out for a different reason: view away from both edges, a fetch already
// running, no data, and no readable position. None of them is turned into a reload either.
TEST(PlanPoll, NothingToFollowSendsNothing) {
    Panels ps;
    Panel pinned = live_panel("a");
    pinned.viewport_seq_start = 200;  // passive: neither edge in view
    ps.add("p1", std::move(pinned));
    Panel busy = live_panel("b");
    busy.fetching = true;
    ps.add("p2", std::move(busy));
    ps.add("p3", Panel{});  // empty
    Panel no_position = live_panel("c");
    // The cursor takes precedence over seq_max, which is still 699 here: text without a sequence
    // means that the panel has no position to poll from.
    no_position.live_cursor = "c:nonsense";
    ps.add("p4", std::move(no_position));
    TagCursors cursors;
    const PollPlan plan = plan_poll(ps.named(), cursors);
    EXPECT_TRUE(plan.requests.empty());
    EXPECT_TRUE(plan.reloads.empty());
}

// Panels on one tag share one poll entry even when one follows new records and the other only
// watches old ones expire.
TEST(PlanPoll, LiveAndAgingPanelsOfOneTagShareAnEntry) {
    Panels ps;
    ps.add("p2", live_panel("a", 100, 699));
    Panel aging = live_panel("a", 100, 699, 900);
    aging.at_live = false;
    aging.at_oldest = true;
    // 101 is the first point in the buffer, so together with at_oldest the view touches the oldest
    // edge and the panel counts as aging, not live.
    aging.viewport_seq_start = 101;
    ps.add("p1", std::move(aging));
    TagCursors cursors;
    const PollPlan plan = plan_poll(ps.named(), cursors);
    ASSERT_EQ(plan.requests.size(), 1u);
    ASSERT_EQ(plan.requests[0].entries.size(), 1u);
    const PollEntry& e = plan.requests[0].entries[0];
    // The aging panel knows of sequence 900, but starting there would skip 700..900 for the live
    // one, so the live position of 699 decides.
    EXPECT_EQ(e.cursor, "a:699") << "from the live member's position";
    ASSERT_EQ(e.members.size(), 2u);
    // Live members are listed before aging ones; by id alone p1 would have come first.
    EXPECT_EQ(e.members[0].panel_id, "p2");
    EXPECT_TRUE(e.members[0].live);
    EXPECT_EQ(e.members[1].panel_id, "p1");
    EXPECT_FALSE(e.members[1].live);
}

TEST(PlanPoll, CursorsComeFromTheSmallestPositionAndTheTagCursorsRun) {
    Panels ps;
    Panel with_run = live_panel("a");
    // The panel's own cursor outranks its seq_max: it holds points up to 699 but asks from 650.
    // That makes a tie with the next panel, and the position that has a run wins it.
    with_run.live_cursor = std::string("a:") + RUN + ":650";
    ps.add("p1", std::move(with_run));
    Panel bare = live_panel("a", 100, 650, 650);
    ps.add("p2", std::move(bare));  // 650 without a run sorts after 650 with one
    Panel aging_only = live_panel("b", 100, 699, 800);
    aging_only.at_live = false;
    aging_only.at_oldest = true;
    aging_only.viewport_seq_start = 0;
    ps.add("p3", std::move(aging_only));
    // plan_poll also edits the map it is given. The entry for a tag that no panel shows must be
    // gone afterwards.
    TagCursors cursors{{{TagType::Client, "gone"}, {5, std::nullopt}}};
    PollPlan plan = plan_poll(ps.named(), cursors);
    EXPECT_FALSE(cursors.contains({TagType::Client, "gone"})) << "pruned: no panel shows it";
    ASSERT_EQ(plan.requests.size(), 1u);
    EXPECT_EQ(plan.requests[0].entries[0].cursor, std::string("a:") + RUN + ":650");
    EXPECT_EQ(plan.requests[0].entries[1].cursor, "b:800") << "aging only: the newest sequence known";

    // Second round, now with tag cursors. For the aging-only tag b the stored 777 replaces the
    // fallback of 800 and adds its run to the cursor.
    cursors[{TagType::Client, "b"}] = {777, RUN};
    // The tag has moved to run bb. p1 still carries the old run and has to reload, while p2 names
    // no run and is polled on at its own 650 under the tag's run. Being 10 behind 660 is no reason
    // to reload.
    cursors[{TagType::Client, "a"}] = {660, "00000000000000bb"};
    plan = plan_poll(ps.named(), cursors);
    EXPECT_EQ(plan.reloads, std::vector<std::string>{"p1"}) << "its run is not the tag's";
    EXPECT_EQ(plan.requests[0].entries[0].cursor, "a:00000000000000bb:650");
    EXPECT_EQ(plan.requests[0].entries[1].cursor, std::string("b:") + RUN + ":777");
}

TEST(PlanPoll, FarBehindTheTagCursorReloads) {
    Panels ps;
    ps.add("p1", live_panel("a", 100, 699));
    // The reach is measured from the panel's position of 699 to the tag's cursor: 879 - 699 = 180
    // is still polled.
    TagCursors cursors{{{TagType::Client, "a"}, {879, std::nullopt}}};
    EXPECT_TRUE(plan_poll(ps.named(), cursors).reloads.empty()) << "180 behind: within reach";
    // One more makes 181, which is out of reach. As p1 is the tag's sole panel, its reload also
    // leaves the plan without a request.
    cursors[{TagType::Client, "a"}].sequence = 880;
    const PollPlan plan = plan_poll(ps.named(), cursors);
    EXPECT_EQ(plan.reloads, std::vector<std::string>{"p1"});
    EXPECT_TRUE(plan.requests.empty());
}

TEST(PlanPoll, BatchesSixtyFourTagsPerRequestClientsFirst) {
    Panels ps;
    for (int i = 0; i < 3; ++i) {
        Panel p = live_panel(numbered("s", i));
        p.tag_type = TagType::Server;
        ps.add(numbered("q", i), std::move(p));
    }
    // Added backwards, and with ids whose text order differs from the tag order (p10 sorts before
    // p2, p9 last of all). The four-digit tags sort the same as text and as numbers, so c1000 in
    // front and c1069 at the back show that entries are ordered by tag.
    for (int i = 69; i >= 0; --i) ps.add(numbered("p", i), live_panel(numbered("c", 1000 + i)));
    TagCursors cursors;
    const PollPlan plan = plan_poll(ps.named(), cursors);
    // 70 client tags make batches of 64 and 6. The 3 server tags get a request of their own, since
    // a request has one type and one field list.
    ASSERT_EQ(plan.requests.size(), 3u);
    EXPECT_EQ(plan.requests[0].entries.size(), 64u);
    EXPECT_EQ(plan.requests[1].entries.size(), 6u);
    EXPECT_EQ(plan.requests[2].entries.size(), 3u);
    EXPECT_EQ(plan.requests[2].type, TagType::Server);
    EXPECT_EQ(plan.requests[0].entries.front().tag, "c1000");
    EXPECT_EQ(plan.requests[1].entries.back().tag, "c1069");
    // One `after` parameter per entry, in entry order, with the cursor's colon escaped as %3A.
    EXPECT_EQ(series_poll_url(plan.requests[2]),
              "/api/series?type=server&fields=packets_received,packets_sent,invalid_key,decode_error,recv_error,"
              "send_error&limit=360&after=s0%3A699&after=s1%3A699&after=s2%3A699");
    // A find result of 0 means that the URL starts with this text. The second client batch has to
    // begin at c1064, right after the 64 tags c1000..c1063 of the first.
    EXPECT_EQ(series_poll_url(plan.requests[1]).find(
                  "/api/series?type=client&fields=sent,received,lost,reordered,duplicated,rtt_avg_ns,rtt_min_ns,"
                  "rtt_max_ns,rtt_p50_ns,rtt_p90_ns,rtt_p95_ns,rtt_p99_ns&limit=360&after=c1064%3A699&after=c1065%3A699"),
              0u);
}

TEST(TagCursor, Advances) {
    // The two requests differ only in whether the member is live. That decides if the tag cursor
    // follows the answer's `next` or goes to the newest sequence.
    const PollEntry live{"a", "a:5", {{"p", true}}};
    const PollEntry aging{"a", "a:5", {{"p", false}}};
    struct Case {
        const char* name;
        std::optional<TagCursor> before;
        const PollEntry* request;
        std::string next;
        bool reset;
        std::string run;
        TagCursor want;
    };
    // Within a run the cursor only moves forward: 30 stays 30 when `next` says 20. A reset or
    // another run lifts that rule, so 30 may drop to 3. Every answer reports 50 as its newest
    // sequence, so a wanted 50 marks the cases that do not use the position in `next`.
    const Case cases[] = {
        {"new entry", std::nullopt, &live, std::string("a:") + RUN + ":20", false, RUN, {20, RUN}},
        {"same run never moves back", TagCursor{30, RUN}, &live, std::string("a:") + RUN + ":20", false, RUN, {30, RUN}},
        {"same run moves on", TagCursor{10, RUN}, &live, std::string("a:") + RUN + ":20", false, RUN, {20, RUN}},
        {"a reset starts over", TagCursor{30, RUN}, &live, std::string("a:") + RUN + ":3", true, RUN, {3, RUN}},
        {"a new run starts over", TagCursor{30, RUN}, &live, "a:00000000000000bb:3", false, "00000000000000bb",
         {3, "00000000000000bb"}},
        {"next without a sequence", std::nullopt, &live, "a:x", false, RUN, {50, RUN}},
        {"aging only takes the newest", std::nullopt, &aging, "a:20", false, RUN, {50, RUN}},
        {"a run that is no run", std::nullopt, &live, "a:20", false, "RUN", {20, std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TagCursors cursors;
        if (c.before) cursors[{TagType::Client, "a"}] = *c.before;
        SeriesEntry answer;
        answer.tag = "a";
        answer.next = c.next;
        answer.reset = c.reset;
        // The stored run comes from this field, not from `next`: the aging case gets RUN although
        // its `next` is a bare "a:20". Text that is no valid run is stored as no run.
        answer.run = c.run;
        answer.max_sequence = 50;
        update_tag_cursor(cursors, TagType::Client, *c.request, answer);
        const TagCursor& got = cursors[{TagType::Client, "a"}];
        EXPECT_EQ(got.sequence, c.want.sequence);
        EXPECT_EQ(got.run, c.want.run);
    }
}

PollEntry request_for(const Panel& p, std::string tag = "t") {
    // Builds a live request starting at the panel's last record and without a run. It dereferences
    // seq_max, so the panel must already hold data. After an append it has to be built again, or
    // it would still ask from the old position.
    return PollEntry{tag, tag + ":" + std::to_string(*p.seq_max), {{"p", true}}};
}

TEST(LiveApply, AppendsRatesAndFollows) {
    Panel p = live_panel("t");
    p.hover_index = 3;
    // The starting sequence is exclusive: these are rows 700..710, 11 of them, which takes the
    // buffer from 599 to 610 points.
    const SeriesEntry rows = UP.series("t", 699, 710, 0, 710);
    ASSERT_EQ(apply_series_live(p, request_for(p), rows), ApplyResult::Applied);
    EXPECT_EQ(p.buffer.size(), 610u);
    EXPECT_EQ(p.seq_max, 710u);
    EXPECT_EQ(p.global_seq_max, 710u);
    EXPECT_TRUE(p.at_live);
    EXPECT_FALSE(p.viewport_seq_start.has_value());
    EXPECT_EQ(p.live_cursor, std::string("t:") + RUN + ":710");
    // Points were added at the back and none removed at the front, so index 3 still names the same
    // point.
    EXPECT_EQ(p.hover_index, 3u);
    EXPECT_TRUE(rates_are_true(UP, p.buffer)) << "increments over the row's interval equal the counters' rates";
    EXPECT_EQ(p.buffer.values[0].back(), double(UP.record(710).rtt_avg_ns));
    EXPECT_EQ(p.buffer.values[1].back(), 0.0) << "a latency column not sent is 0";

    // The same rows again, and rows the panel already has, add nothing.
    ASSERT_EQ(apply_series_live(p, request_for(p), UP.series("t", 705, 710, 0, 712)), ApplyResult::Applied);
    // Rows 706..710 are already held, so nothing is appended. The newest sequence the upstream
    // reports still moves on to 712.
    EXPECT_EQ(p.buffer.size(), 610u);
    EXPECT_EQ(p.global_seq_max, 712u);
    EXPECT_TRUE(p.at_live) << "following: the view stays at the live edge";
}

// Trimming before the append is a shortcut that must not be observable. Each case applies the same
// rows both ways, runs the normal trim on both panels and compares the state field by field.
TEST(LiveApply, TrimmingTheFrontFirstEndsWhereTheTrimLoopEnds) {
    struct Case {
        const char* what;
        std::uint32_t view_size;
        std::optional<std::uint64_t> global_seq_min;
        bool pinned_at_end;
        std::uint64_t to;
    };
    const Case cases[] = {
        {"ten rows into 599 points", 300, std::nullopt, false, 710},
        {"more rows than the buffer keeps", 100, std::nullopt, false, 1059},
        {"aged points beyond the excess", 250, 420, false, 720},
        {"a pinned view at the live edge", 200, std::nullopt, true, 760},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Builds the same starting panel on every call, so the two copies differ only in how the
        // rows are applied.
        auto make = [&c] {
            Panel p = live_panel("t");
            p.viewport_size = c.view_size;
            p.hover_index = 450;
            if (c.global_seq_min) p.global_seq_min = c.global_seq_min;
            // Pins the view so that it ends at the newest point. With 599 points and a view of 200
            // the index is 399, which holds sequence 500, so the view covers 500..699.
            if (c.pinned_at_end) p.viewport_seq_start = p.buffer.sequence[p.buffer.size() - c.view_size];
            return p;
        };
        Panel keep = make();
        Panel first = make();
        const SeriesEntry rows = UP.series("t", 699, c.to, 0, c.to);
        ASSERT_EQ(apply_series_live(keep, request_for(keep), rows), ApplyResult::Applied);
        ASSERT_EQ(apply_series_live(first, request_for(first), rows, FrontRoom::TrimFirst), ApplyResult::Applied);
        // Without this check the comparisons below would also pass if the early trim did nothing.
        EXPECT_LT(first.buffer.size(), keep.buffer.size()) << "some points went before the append";
        trim_loop(keep);
        trim_loop(first);
        EXPECT_EQ(first.buffer.sequence, keep.buffer.sequence);
        EXPECT_EQ(first.buffer.time_s, keep.buffer.time_s);
        EXPECT_EQ(first.buffer.timestamp, keep.buffer.timestamp);
        EXPECT_EQ(first.buffer.values, keep.buffer.values);
        EXPECT_EQ(first.buffer.counters, keep.buffer.counters);
        EXPECT_EQ(first.buffer.counters_known, keep.buffer.counters_known);
        EXPECT_EQ(first.seq_min, keep.seq_min);
        EXPECT_EQ(first.at_oldest, keep.at_oldest);
        // The hover is an index, so points removed in front have to shift it. It starts at 450,
        // and both ways must end with the same value.
        EXPECT_EQ(first.hover_index, keep.hover_index);
        EXPECT_EQ(first.viewport_seq_start, keep.viewport_seq_start);
        // The boundary is the record just before the first remaining point, and the early trim has
        // to leave the same one behind. Asserted first because both are dereferenced next.
        ASSERT_TRUE(first.oldest_boundary && keep.oldest_boundary);
        const auto& a = std::get<ClientGraphPoint>(*first.oldest_boundary);
        const auto& b = std::get<ClientGraphPoint>(*keep.oldest_boundary);
        EXPECT_EQ(std::tie(a.sequence, a.timestamp, a.sent, a.duplicated), std::tie(b.sequence, b.timestamp, b.sent, b.duplicated));
    }
}

TEST(LiveApply, RejectsAnswersBeyondWhatThePanelHasSeen) {
    Panel p = live_panel("t");
    // The panel ends at 699 and the answer starts after 720, so appending would silently lose
    // 700..720. It is refused and the buffer left untouched.
    const PollEntry ahead{"t", "t:720", {{"p", true}}};
    EXPECT_EQ(apply_series_live(p, ahead, UP.series("t", 720, 730, 0, 730)), ApplyResult::Rejected);
    EXPECT_EQ(p.buffer.size(), 599u);
    Panel lost = live_panel("t");
    // An unreadable cursor leaves no position to compare the answer with, so it is refused even
    // though its rows would continue the buffer exactly.
    lost.live_cursor = "t:x";
    EXPECT_EQ(apply_series_live(lost, request_for(p), UP.series("t", 699, 730, 0, 730)), ApplyResult::Rejected);
}

// Both flags mean that the new rows do not continue the old ones. The buffer is rebuilt from the
// answer alone, and the pin and the hover, which refer to old points, go with it.
TEST(LiveApply, AGapOrAResetReplacesTheBuffer) {
    for (const bool gap : {true, false}) {
        SCOPED_TRACE(gap ? "gap" : "reset");
        Panel p = live_panel("t");
        p.viewport_seq_start = 500;
        p.hover_index = 2;
        // Rows 901..950. Row 901 has nothing before it in the answer to take a time from, so it
        // gives no point but still counts as seq_min, which leaves the 49 points 902..950.
        SeriesEntry rows = UP.series("t", 900, 950, 880, 950);
        (gap ? rows.gap : rows.reset) = true;
        const PollEntry req{"t", "t:699", {{"p", true}}};
        ASSERT_EQ(apply_series_live(p, req, rows), ApplyResult::Applied);
        EXPECT_EQ(p.buffer.size(), 49u) << "the first row has no predecessor";
        EXPECT_EQ(p.buffer.sequence.front(), 902u);
        EXPECT_EQ(p.seq_min, 901u);
        EXPECT_EQ(p.seq_max, 950u);
        EXPECT_EQ(p.global_seq_min, 880u);
        EXPECT_TRUE(p.at_live);
        EXPECT_FALSE(p.viewport_seq_start.has_value());
        EXPECT_FALSE(p.hover_index.has_value());
        EXPECT_FALSE(p.oldest_boundary || p.newest_boundary) << "the old edge records belong to before the break";
        EXPECT_TRUE(rates_are_true(UP, p.buffer));
    }
}

TEST(LiveApply, NullShortAndMissingColumnsCountAsAbsent) {
    Panel p = live_panel("t");
    SeriesEntry rows = UP.series("t", 699, 703, 0, 703);
    const double absent = std::nan("");
    // Increments for rows 700..703 plus a surplus element. NaN stands for an absent value and has
    // to come out as a rate of 0, not as NaN in the buffer.
    rows.sent.values = {10, absent, absent, absent, 20};  // null, and elements that were no number
    rows.received.values = {10};
    rows.lost.values.clear();
    // Index 2 is sequence 702. It loses its own point and also that of 703, whose interval can no
    // longer be measured.
    rows.timestamp.set(2, "garbage");
    rows.sequence.push_back(704);  // one sequence more than timestamps: not a row
    ASSERT_EQ(apply_series_live(p, request_for(p), rows), ApplyResult::Applied);
    // The garbage row gets no point, nor does 703 (its predecessor's time is unknown).
    EXPECT_EQ(p.buffer.sequence.back(), 701u);
    const std::size_t n = p.buffer.size();
    // 599 points plus 700 and 701. Index n - 2 is therefore 700 and n - 1 is 701 in the checks
    // below.
    ASSERT_EQ(n, 601u);
    // The counter rates follow the latency columns in the order sent, received, lost, reordered,
    // duplicated, so RTT_ATTRIBUTES + 2 is lost.
    EXPECT_EQ(p.buffer.values[RTT_ATTRIBUTES][n - 2], 1.0) << "700: sent 10 in 10 s";
    EXPECT_EQ(p.buffer.values[RTT_ATTRIBUTES][n - 1], 0.0) << "701: sent null";
    EXPECT_EQ(p.buffer.values[RTT_ATTRIBUTES + 1][n - 1], 0.0) << "701: received beyond a short column";
    EXPECT_EQ(p.buffer.values[RTT_ATTRIBUTES + 2][n - 1], 0.0) << "lost is not a column at all";
    EXPECT_EQ(p.buffer.values[RTT_ATTRIBUTES + 3][n - 1], UP.rate(701, 3)) << "the other counters are computed";
    EXPECT_EQ(p.seq_max, 701u);
}

// A pan pins the view; a view the user brings back to the newest record follows again
// with the next live answer, and a view left anywhere else stays where it was.
TEST(LiveApply, APinnedViewFollowsAgainOnlyAtTheLiveEdge) {
    // Pinned away from the newest record: the rows are appended, but the pin survives. As the
    // upstream is at 800 and the answer ends at 720, the panel is not at the live edge either.
    Panel elsewhere = live_panel("t", 100, 699, 800);
    elsewhere.at_live = false;
    elsewhere.viewport_seq_start = 350;
    ASSERT_EQ(apply_series_live(elsewhere, request_for(elsewhere), UP.series("t", 699, 720, 0, 800)),
              ApplyResult::Applied);
    EXPECT_EQ(elsewhere.viewport_seq_start, 350u);
    EXPECT_FALSE(elsewhere.at_live) << "720 is not the newest the upstream has";

    Panel at_edge = live_panel("t");
    at_edge.viewport_seq_start = 400;  // points 400..699: the newest record in view
    // A pin alone does not make a panel passive. What counts is whether the newest record is in
    // view, and it has to be here for the answer to release the pin.
    ASSERT_EQ(poll_mode(at_edge), PollMode::Live);
    ASSERT_EQ(apply_series_live(at_edge, request_for(at_edge), UP.series("t", 699, 710, 0, 710)),
              ApplyResult::Applied);
    EXPECT_FALSE(at_edge.viewport_seq_start.has_value());
}

TEST(LiveApply, OwnCursorAheadOfNextStays) {
    Panel p = live_panel("t");
    p.live_cursor = std::string("t:") + RUN + ":699";
    SeriesEntry rows = UP.series("t", 650, 690, 0, 699);
    // The request starts at 650 although the panel is at 699, as happens when another panel of the
    // tag is further behind. The answer's end at 690 must not pull this panel's cursor back.
    const PollEntry req{"t", std::string("t:") + RUN + ":650", {{"p", true}}};
    ASSERT_EQ(apply_series_live(p, req, rows), ApplyResult::Applied);
    EXPECT_EQ(p.live_cursor, std::string("t:") + RUN + ":699");
    // Sequences from different runs cannot be compared, so 600 replaces 699 here even though it is
    // smaller.
    rows.next = "t:00000000000000bb:600";
    ASSERT_EQ(apply_series_live(p, req, rows), ApplyResult::Applied);
    EXPECT_EQ(p.live_cursor, "t:00000000000000bb:600") << "another run: the answer's cursor wins";
}

// Live rows carry increments; their counters are rebuilt from the last record the
// buffer holds, so a back trim after live appends still hands real counters to the next
// forward page.
TEST(LiveApply, RowsKeepRealCountersForLaterPages) {
    Panel p = live_panel("t");
    ASSERT_EQ(apply_series_live(p, request_for(p), UP.series("t", 699, 760, 0, 760)), ApplyResult::Applied);
    ASSERT_TRUE(p.newest_boundary);
    EXPECT_EQ(std::get<ClientGraphPoint>(*p.newest_boundary).lost, UP.record(760).lost);
    p.viewport_seq_start = 200;
    // Drops 721..760 again, which makes 720 the newest record. Its counters exist only as sums
    // rebuilt from live increments.
    trim_back(p, 40);
    ASSERT_EQ(p.seq_max, 720u);
    // The page starts at 721, whose rate is the difference from record 720. A wrong rebuilt
    // counter there would show up as a wrong rate.
    ASSERT_TRUE(splice_page(p, testing::edge_page(p, Direction::Forward), UP.answer(721, 760, 0, 760)));
    EXPECT_TRUE(rates_are_true(UP, p.buffer));
}

// The counters rebuilt from increments are the records' own up to the first increment
// that is no whole number, and unknown from there on, whether the answer starts past the
// buffer or overlaps rows it holds (which re-anchor the sums).
TEST(LiveApply, RebuiltCountersAreTrueUntilAnIncrementIsNotWhole) {
    for (const std::uint64_t after : {699u, 690u}) {
        SCOPED_TRACE("answer after " + std::to_string(after));
        Panel p = live_panel("t");
        SeriesEntry rows = UP.series("t", after, 720, 0, 720);
        // Rows start at after + 1, so this index is sequence 710 in both rounds: 10 when the
        // answer starts after 699, and 19 when it starts after 690.
        rows.lost.values[710 - after - 1] = 2.5;  // sequence 710
        const PollEntry req{"t", "t:" + std::to_string(after), {{"p", true}}};
        ASSERT_EQ(apply_series_live(p, req, rows), ApplyResult::Applied);
        const RateBuffer& b = p.buffer;
        ASSERT_EQ(b.sequence.back(), 720u);
        for (std::uint64_t seq = 700; seq <= 720; ++seq) {
            const std::size_t i = b.lower_bound(seq);
            ASSERT_EQ(b.sequence[i], seq);
            // One flag covers all five counters of a point. The bad increment is in lost, yet
            // duplicated is unknown from 710 on as well and stored as 0, so a 0 means something
            // only when the flag is set.
            EXPECT_EQ(b.counters_known[i], seq < 710 ? 1 : 0) << seq;
            EXPECT_EQ(b.counters[4][i], seq < 710 ? UP.record(seq).duplicated : 0u) << seq;
        }
    }
}

// Rows that become no point (here an unparsable time, and the row after it, which has no
// predecessor time) still carry increments that the later points' counters include.
TEST(LiveApply, RowsThatBecomeNoPointStillAddToTheCounters) {
    Panel p = live_panel("t");
    SeriesEntry rows = UP.series("t", 699, 720, 0, 720);
    // Row 700 loses its time, and row 701 then has no interval to be measured over, so the first
    // new point is 702.
    rows.timestamp.set(0, "not a time");  // sequence 700
    ASSERT_EQ(apply_series_live(p, request_for(p), rows), ApplyResult::Applied);
    const RateBuffer& b = p.buffer;
    // lower_bound gives the first point at or after 700, which is the one at 702.
    const std::size_t first = b.lower_bound(700);
    ASSERT_EQ(b.sequence[first], 702u);
    for (std::size_t i = first; i < b.size(); ++i) {
        const std::uint64_t seq = b.sequence[i];
        EXPECT_EQ(b.counters_known[i], 1) << seq;
        // Point 702 must include what rows 700 and 701 added. Skipping their increments along with
        // their points would leave every later counter too low.
        EXPECT_EQ(b.counters[0][i], UP.record(seq).sent) << seq;
        EXPECT_EQ(b.counters[4][i], UP.record(seq).duplicated) << seq;
    }
}

TEST(AgingApply, DropsWhatTheUpstreamNoLongerHolds) {
    Panel p = live_panel("t", 100, 699, 900);
    p.at_live = false;
    p.at_oldest = true;
    // Starting after 900 and ending at 900, the answer has no rows. What matters is its oldest
    // sequence of 150: points 101..149 go, and record 149 becomes the boundary in front of the
    // first point.
    SeriesEntry rows = UP.series("t", 900, 900, 150, 900);
    ASSERT_EQ(apply_series_aging(p, rows), ApplyResult::Applied);
    EXPECT_EQ(p.buffer.sequence.front(), 150u);
    EXPECT_EQ(p.global_seq_min, 150u);
    EXPECT_TRUE(p.at_oldest);
    EXPECT_EQ(std::get<ClientGraphPoint>(*p.oldest_boundary).sequence, 149u);
    // After a reset the answer's oldest sequence says nothing about the points held here, so the
    // panel is not trimmed by it.
    rows.reset = true;
    EXPECT_EQ(apply_series_aging(p, rows), ApplyResult::Rejected);
}

TEST(Cadence, MedianSpacingClamped) {
    auto buffer = [](std::size_t n, double step_s) {
        // Fills just the times and sequences, which is enough for the cadence.
        RateBuffer b;
        for (std::size_t i = 0; i < n; ++i) {
            b.time_s.push_back(1.7e9 + step_s * static_cast<double>(i));
            b.sequence.push_back(i);
        }
        return b;
    };
    EXPECT_EQ(suggested_refresh_ms(buffer(30, 10.0)), 10000u);
    EXPECT_EQ(suggested_refresh_ms(buffer(30, 2.5)), 2500u);
    // The median spacing is kept between 1 s and 60 s: 0.4 s is raised to 1000 ms, and the 300 s
    // below is lowered to 60000 ms.
    EXPECT_EQ(suggested_refresh_ms(buffer(30, 0.4)), 1000u);
    EXPECT_EQ(suggested_refresh_ms(buffer(30, 300.0)), 60000u);
    EXPECT_EQ(suggested_refresh_ms(buffer(3, 10.0)), 0u) << "too few points";
    RateBuffer holes = buffer(6, 10.0);
    // NaN and -1 both count as unusable. The times left are at 0, 20, 40 and 50 s, with
    // differences of 20, 20 and 10, so the median is 20 s.
    holes.time_s[1] = NAN;
    holes.time_s[3] = -1.0;
    EXPECT_EQ(suggested_refresh_ms(holes), 20000u) << "unusable times are dropped before the differences";
    // The minimum number of points applies after unusable times are dropped: 4 points less one is
    // 3, too few for a suggestion, which gives 0.
    RateBuffer short_of_three = buffer(4, 10.0);
    short_of_three.time_s[2] = INFINITY;
    EXPECT_EQ(suggested_refresh_ms(short_of_three), 0u);
}

// ---- The whole tick through the engine -------------------------------------------------

using testing::fake_canvas;
using testing::FakeHost;
using testing::RecordingSurface;

using testing::ok;

std::string series_body(std::vector<SeriesEntry> entries) {
    // The body of a poll answer in which no tag is missing, busy or failed.
    SeriesEnvelope env;
    env.fields = {"sent"};
    env.series = std::move(entries);
    return json::to_json(env);
}

// Drives the engine the way its shell does, with a fake host that records console lines and frame
// requests. The host is declared before the engine because the engine is constructed with it, and
// members are destroyed in reverse order.
class Tick : public ::testing::Test {
protected:
    FakeHost host;
    Engine engine{host};
    std::shared_ptr<RecordingSurface> surface = std::make_shared<RecordingSurface>();

    // Registers a client panel and loads it through the normal begin and finish steps. The answer
    // holds 600 records, last - 599 to last, which become 599 points. An ASSERT failing in here
    // leaves this helper only, not the calling test.
    void add(const std::string& id, const std::string& tag, std::uint64_t last = 699, std::uint64_t gmax = 699,
             std::shared_ptr<RecordingSurface> own_surface = nullptr) {
        ASSERT_TRUE(engine.register_panel(id, fake_canvas(own_surface ? own_surface : surface), "client", tag));
        ASSERT_EQ(engine.load_begin(id, LoadMode::Initial).kind, StepKind::Fetch);
        ASSERT_EQ(engine.load_finish(id, LoadMode::Initial, TagType::Client,
                                     ok(json::to_json(UP.answer(last - 599, last, 0, gmax))))
                      .kind,
                  StepKind::Done);
    }
    const Panel& panel(const std::string& id) { return *engine.find_panel(id); }
    std::vector<std::string> warnings() const {
        std::vector<std::string> out;
        for (const auto& l : host.lines) {
            if (l.level == ConsoleLevel::Warn) out.push_back(l.text);
        }
        return out;
    }
};

TEST_F(Tick, AppliesEachAnswerAndStopsAtTheFirstFailure) {
    // 130 tags make three requests of 64, 64 and 2: the first succeeds, the second fails and the
    // third must not go out.
    for (int i = 0; i < 130; ++i) add(numbered("p", 1000 + i), numbered("c", 1000 + i));
    host.lines.clear();
    const std::uint32_t tick = engine.poll_begin();
    const auto first = engine.poll_next(tick);
    ASSERT_TRUE(first);
    EXPECT_EQ(host.last(), "[brenvik-wasm] poll_tick: " + *first);
    std::vector<SeriesEntry> rows;
    // One answer for each of the 64 tags in the first batch, c1000..c1063.
    for (int i = 0; i < 64; ++i) rows.push_back(UP.series(numbered("c", 1000 + i), 699, 705, 0, 705));
    SeriesEnvelope env;
    env.series = rows;
    env.missing = {"m1"};
    env.failed = {"f1", "f2"};
    // Tags the upstream could not answer for are logged, but they do not fail the request, so the
    // tick goes on.
    EXPECT_TRUE(engine.poll_apply(tick, ok(json::to_json(env))));
    EXPECT_EQ(host.last(), "[brenvik-wasm] poll_tick no-series tags \xE2\x80\x94 missing: [\"m1\"], busy: [], failed: "
                           "[\"f1\", \"f2\"]");
    EXPECT_EQ(panel("p1000").seq_max, 705u);

    ASSERT_TRUE(engine.poll_next(tick));
    HttpOutcome busy;
    busy.status = 503;
    EXPECT_FALSE(engine.poll_apply(tick, busy));
    EXPECT_EQ(warnings().back(), "[brenvik-wasm] poll_tick returned HTTP 503");
    // After a failure the tick offers no further request. poll_end is still called, and since a
    // failed request is not a rejected answer, it lists no panel to reload.
    EXPECT_FALSE(engine.poll_next(tick)) << "the third request is not sent";
    EXPECT_TRUE(engine.poll_end(tick).empty());
    EXPECT_EQ(panel("p1064").seq_max, 699u) << "the failed answer changed nothing";
}

// Answers only mark panels as due and ask the host for a frame. Drawing waits for draw_due_frames,
// so several answers cost one drawing per panel.
TEST_F(Tick, ChangedPanelsAreDrawnOnceTogetherInTheNextFrame) {
    std::map<std::string, std::shared_ptr<RecordingSurface>> surfaces;
    for (const char* id : {"p1", "p2", "p3"}) {
        surfaces[id] = std::make_shared<RecordingSurface>();
        add(id, std::string("tag-") + id, 699, 699, surfaces[id]);
    }
    // The frame counts of the surfaces. The map is ordered by id, so indices 0, 1 and 2 are p1, p2
    // and p3.
    auto frames = [&] {
        std::vector<int> out;
        for (const auto& [id, s] : surfaces) out.push_back(s->frames);
        return out;
    };
    const std::vector<int> loaded = frames();
    const int requests = host.frame_requests;
    // Two answers in a row, the second changing p1 again: no frame is drawn inside them,
    // and one frame is asked for.
    for (std::uint64_t to : {705, 707}) {
        SCOPED_TRACE(to);
        const std::uint32_t tick = engine.poll_begin();
        ASSERT_TRUE(engine.poll_next(tick));
        // The first answer moves p1 and p2 to 705. The second covers p1 alone and continues from
        // there to 707.
        std::vector<SeriesEntry> entries{UP.series("tag-p1", to == 705 ? 699 : 705, to, 0, to)};
        if (to == 705) entries.push_back(UP.series("tag-p2", 699, to, 0, to));
        ASSERT_TRUE(engine.poll_apply(tick, ok(series_body(entries))));
        engine.poll_end(tick);
    }
    EXPECT_EQ(frames(), loaded);
    // The second answer finds a frame already asked for and does not ask again.
    EXPECT_EQ(host.frame_requests, requests + 1);

    engine.draw_due_frames();
    EXPECT_EQ(frames(), (std::vector<int>{loaded[0] + 1, loaded[1] + 1, loaded[2]})) << "p3 did not change";
    EXPECT_EQ(panel("p1").seq_max, 707u);
    const std::string shown = std::to_string(panel("p1").buffer.size()) + " records \xC2\xB7 poll 10 s";
    EXPECT_NE(surfaces["p1"]->text(shown), nullptr) << "the frame shows the latest state: " << shown;
    engine.draw_due_frames();
    EXPECT_EQ(frames(), (std::vector<int>{loaded[0] + 1, loaded[1] + 1, loaded[2]})) << "each is drawn once";

    // A panel drawn by an operation before the frame comes is not drawn again by it.
    const std::uint32_t tick = engine.poll_begin();
    ASSERT_TRUE(engine.poll_next(tick));
    ASSERT_TRUE(engine.poll_apply(tick, ok(series_body({UP.series("tag-p2", 705, 706, 0, 706)}))));
    engine.poll_end(tick);
    // The earlier request was used up by draw_due_frames, so a new change asks for another frame.
    EXPECT_EQ(host.frame_requests, requests + 2);
    engine.redraw_panel("p2");
    engine.draw_due_frames();
    // One frame from the shared drawing above and one from redraw_panel. The explicit redraw takes
    // p2 off the due list, so the frame that follows skips it.
    EXPECT_EQ(surfaces["p2"]->frames, loaded[1] + 2);
}

TEST_F(Tick, FailuresEndTheTickWithOneWarningEach) {
    add("p1", "a");
    struct Case {
        HttpOutcome outcome;
        std::string warning;
    };
    HttpOutcome transport;
    transport.transport_error = "TypeError: Failed to fetch";
    HttpOutcome unreadable = ok("");
    // The status is good here and the body could not be read, so a read error has to be checked
    // before the text is parsed.
    unreadable.read_error = "network error";
    std::vector<Case> cases{
        {transport, "[brenvik-wasm] poll_tick fetch failed: TypeError: Failed to fetch"},
        {unreadable, "[brenvik-wasm] poll_tick body read failed: network error"},
        {ok("{\"series\":[]}"), "[brenvik-wasm] poll_tick series parse failed: missing field `fields` at line 1 "
                                "column 13"},
    };
    // Each outcome gets its own tick, which also shows that a failed tick does not block the next
    // one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.warning);
        const std::uint32_t tick = engine.poll_begin();
        ASSERT_TRUE(engine.poll_next(tick));
        EXPECT_FALSE(engine.poll_apply(tick, c.outcome));
        EXPECT_EQ(warnings().back(), c.warning);
        EXPECT_TRUE(engine.poll_end(tick).empty());
    }
    EXPECT_EQ(panel("p1").buffer.size(), 599u);
}

TEST_F(Tick, BadAnswersNeverCorruptABuffer) {
    add("p1", "a");
    const std::string good = series_body({UP.series("a", 699, 705, 0, 705)});
    // The bodies run in this order against one panel, so each meets the state the earlier ones
    // left behind. The intact answer comes last.
    const std::string cases[] = {
        // Missing and mistyped columns, nulls, timestamps that do not parse, unknown tags,
        // duplicate entries, rows out of order.
        R"({"fields":[],"series":[{"tag":"a","cursor":699,"run":"x","reset":false,"next":"a:702","min_sequence":0,"max_sequence":702,"gap":false,"truncated":false,"timestamp":["2024-05-01T13:56:40Z","nope","2024-05-01T13:57:00Z"],"sequence":[700,701,702],"restart":[],"sent":null,"lost":[1e400]}],"missing":[],"busy":[],"failed":[]})",
        R"({"fields":[],"series":[{"tag":"zz","cursor":1,"run":"","reset":true,"next":"zz:9","min_sequence":0,"max_sequence":9,"gap":true,"truncated":false,"timestamp":[],"sequence":[],"restart":[]}],"missing":[],"busy":[],"failed":[]})",
        R"({"fields":[],"series":[{"tag":"a","cursor":699,"run":"00000000000000aa","reset":false,"next":"a:00000000000000aa:702","min_sequence":0,"max_sequence":702,"gap":false,"truncated":false,"timestamp":["2024-05-01T13:56:50Z","2024-05-01T13:56:40Z","2024-05-01T13:57:00Z"],"sequence":[702,700,701],"restart":[],"sent":[1,2,3]}],"missing":[],"busy":[],"failed":[]})",
        "[" + good.substr(0, good.size() / 2),
        series_body({UP.series("a", 699, 703, 0, 703), UP.series("a", 699, 703, 0, 703)}),
        // A break without a usable row: the panel is reloaded rather than emptied.
        R"({"fields":[],"series":[{"tag":"a","cursor":0,"run":"","reset":false,"next":"","min_sequence":0,"max_sequence":0,"gap":true,"truncated":false,"timestamp":["x"],"sequence":[],"restart":[]}],"missing":[],"busy":[],"failed":[]})",
        good,
    };
    for (const std::string& body : cases) {
        SCOPED_TRACE(body.substr(0, 120));
        const std::uint32_t tick = engine.poll_begin();
        // No request means that planning has put the sole panel on the reload list. The tick must
        // be closed here too before moving on.
        if (!engine.poll_next(tick)) {
            // An answer with another run (here: none) sends the panel to a reload.
            EXPECT_EQ(engine.poll_end(tick), std::vector<std::string>{"p1"}) << "the panel is never dropped";
            continue;
        }
        // The result is ignored on purpose: some bodies are accepted and some refused, and the
        // buffer has to stay consistent either way.
        engine.poll_apply(tick, ok(body));
        engine.poll_end(tick);
        const RateBuffer& b = panel("p1").buffer;
        // Sequences must rise strictly, since lookups by sequence use lower_bound and duplicates
        // or disorder would break them.
        for (std::size_t i = 1; i < b.size(); ++i) ASSERT_LT(b.sequence[i - 1], b.sequence[i]);
        for (std::size_t a = 0; a < 12; ++a) ASSERT_EQ(b.values[a].size(), b.size());
        for (std::size_t i = 0; i < b.size(); ++i) {
            // The columns from RTT_ATTRIBUTES on are rates, which must not be negative. NaN fails
            // this comparison as well.
            for (std::size_t a = RTT_ATTRIBUTES; a < 12; ++a) ASSERT_GE(b.values[a][i], 0.0);
        }
    }
}

TEST_F(Tick, RejectedPanelsReloadOnceInIdOrder) {
    add("p3", "b");
    add("p2", "a");
    add("p1", "a");
    const std::uint32_t first = engine.poll_begin();
    ASSERT_TRUE(engine.poll_next(first));
    // Answers tag a only. p1 and p2 move to 705 together with the tag's cursor, and p3 stays at
    // 699 without being rejected.
    EXPECT_TRUE(engine.poll_apply(first, ok(series_body({UP.series("a", 699, 705, 0, 705)}))));
    EXPECT_TRUE(engine.poll_end(first).empty());

    // p1 now sits far behind its tag's cursor (705): reloaded instead of polled. p3 moves
    // back while the request is out, so the answer starts beyond it; it is rejected by
    // both entries of its tag and still reloaded once.
    engine.edit_panel("p1", [](Panel& p) { p.live_cursor = std::string("a:") + RUN + ":500"; });
    const std::uint32_t second = engine.poll_begin();
    ASSERT_TRUE(engine.poll_next(second));
    // Changed after the request was planned, so the check has to happen when the answer is
    // applied: rows after 699 do not connect to a position of 600.
    engine.edit_panel("p3", [](Panel& p) { p.live_cursor = std::string("b:") + RUN + ":600"; });
    // Still true: a rejected panel is that panel's own matter and does not fail the tick, so p2
    // gets its row.
    EXPECT_TRUE(engine.poll_apply(second, ok(series_body({UP.series("a", 705, 706, 0, 706),
                                                          UP.series("b", 699, 706, 0, 706),
                                                          UP.series("b", 699, 706, 0, 706)}))));
    EXPECT_FALSE(engine.poll_next(second));
    // p1 comes from planning and p3 from the rejected answer. Both sources end up in one list,
    // sorted by id and without duplicates.
    EXPECT_EQ(engine.poll_end(second), (std::vector<std::string>{"p1", "p3"}));
    EXPECT_EQ(panel("p2").seq_max, 706u);
    EXPECT_EQ(panel("p3").seq_max, 699u) << "a rejected panel is left as it was";
}

TEST_F(Tick, ReloadFailureNamesTheMessage) {
    // No panel is registered yet: reporting a failed reload needs just the id and the message.
    engine.reload_failed("p1", "server returned HTTP 502");
    EXPECT_EQ(host.last(), "[brenvik-wasm] panel 'p1' resync reload failed: JsValue(\"server returned HTTP 502\")");
    // An unknown id gives 0, the same value as a buffer with too few points.
    EXPECT_EQ(engine.suggested_refresh_ms("nope"), 0u);
    add("p1", "a");
    EXPECT_EQ(engine.suggested_refresh_ms("p1"), 10000u);
}

}  // namespace
}  // namespace brenvik::engine
