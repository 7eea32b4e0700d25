/*
 * Checks how a panel's buffer is kept around its view: the plan that picks one action, the trims,
 * the splicing of fetched pages and the trigger that ties them together. The plan aims at one
 * view's length of points on either side of the view, trimming what exceeds it and paging for what
 * is short. A page joins the buffer through the boundary records beside its edges, whose counters
 * give the rates at the junction. The trigger trims until a page or nothing is left to do, and
 * marks the panel as fetching while a page is out.
 */
#include "tests/unit/engine/fixtures.hpp"

#include "engine/core/buffer_plan.hpp"

#include <gtest/gtest.h>

namespace brenvik::engine {
namespace {

using testing::loaded_panel;
using testing::rates_are_true;
using testing::Upstream;
using Kind = BufferAction::Kind;

const Upstream UP;

// Points 101..100+n, records 100..100+n; the view pinned at point `view_at` (none: following).
Panel plan_panel(std::size_t n, std::optional<std::size_t> view_at, bool at_live, bool at_oldest,
                 std::uint32_t v = 300) {
    Panel p = loaded_panel(UP, 100, 100 + n, 0, 100000);
    p.viewport_size = v;
    // `view_at` is an index into the points, so 200 pins the view at sequence 301.
    if (view_at) p.viewport_seq_start = 101 + *view_at;
    p.at_live = at_live;
    p.at_oldest = at_oldest;
    return p;
}

TEST(MaintainBuffer, EveryBranch) {
    struct Case {
        const char* name;
        Panel panel;
        BufferAction want;
    };
    Panel beyond = plan_panel(600, std::nullopt, true, false);
    beyond.viewport_seq_start = 5000;
    Panel aged = plan_panel(600, 200, true, false);
    // The left padding is 200, short of 300, yet the plan trims the 149 aged points first rather
    // than paging for older ones.
    aged.global_seq_min = 100 + 150;  // points 101..249 are gone upstream
    Panel no_seq_min = plan_panel(600, 100, true, false);
    no_seq_min.seq_min.reset();
    Panel fresh = plan_panel(600, std::nullopt, false, false);
    // With no newest sequence known, the forward page starts at 1.
    fresh.seq_max.reset();
    Panel zero = plan_panel(100, std::nullopt, true, false);
    // There is nothing below 0, so the page's start stays at 0 instead of wrapping round as
    // seq_min - 1 would.
    zero.seq_min = 0;
    Panel aged_live = plan_panel(400, std::nullopt, true, true);
    aged_live.global_seq_min = 130;
    // With V = 300 and 900 points, a view at 600 has 600 points to its left, so 300 go; a view at
    // 100 has 900 - 100 - 300 = 500 to its right, so 200 go. With 600 points and a view at 100,
    // the left is 200 short and the page starts at 99, one below seq_min. The right of that view
    // is 100 short, which counts only while the panel is not at live.
    Case cases[] = {
        {"empty buffer", Panel{}, {}},
        {"view beyond the buffer", std::move(beyond), {}},
        {"V=300, 900 points, view at 600", plan_panel(900, 600, true, false), {Kind::TrimFront, 0, 300}},
        {"aged records past the left padding", std::move(aged), {Kind::TrimFront, 0, 149}},
        {"more than a view to the right", plan_panel(900, 100, false, false), {Kind::TrimBack, 0, 200}},
        {"short left padding", plan_panel(600, 100, true, false), {Kind::FetchBackward, 99, 200}},
        {"short left padding, no seq_min", std::move(no_seq_min), {}},
        {"at oldest, short right padding", plan_panel(600, 100, false, true), {Kind::FetchForward, 701, 100}},
        {"pinned at the newest record", plan_panel(600, 300, false, false), {Kind::FetchForward, 701, 300}},
        {"pinned at the newest record, at live", plan_panel(600, 300, true, false), {}},
        {"following, not at live", plan_panel(600, std::nullopt, false, false), {Kind::FetchForward, 701, 300}},
        {"following, nothing received", std::move(fresh), {Kind::FetchForward, 1, 300}},
        {"following, long left padding", plan_panel(900, std::nullopt, true, false), {Kind::TrimFront, 0, 300}},
        {"following, short left padding", plan_panel(599, std::nullopt, true, false), {Kind::FetchBackward, 99, 1}},
        {"following, at oldest", plan_panel(599, std::nullopt, true, true), {}},
        {"following, seq_min 0", std::move(zero), {Kind::FetchBackward, 0, 300}},
        {"following, aged", std::move(aged_live), {Kind::TrimFront, 0, 29}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BufferAction got = maintain_buffer(c.panel);
        EXPECT_EQ(static_cast<int>(got.kind), static_cast<int>(c.want.kind));
        EXPECT_EQ(got.start, c.want.start);
        EXPECT_EQ(got.count, c.want.count);
    }
}

TEST(Trim, FrontKeepsTheFlagsAndTheViewConsistent) {
    Panel p = plan_panel(900, 100, true, false);
    p.global_seq_min = 150;
    p.hover_index = 120;
    trim_front(p, 60);
    EXPECT_EQ(p.buffer.size(), 840u);
    EXPECT_EQ(p.seq_min, 161u) << "the new first point";
    EXPECT_EQ(p.viewport_seq_start, 201u) << "the view was inside what stays";
    EXPECT_FALSE(p.at_oldest);
    EXPECT_EQ(p.hover_index, 60u) << "the hover follows its record";
    // The first point becomes 261, past the view's start at 201 and past the hovered record, so
    // the view moves and the hover ends.
    trim_front(p, 100);
    EXPECT_EQ(p.viewport_seq_start, 261u) << "a view before the new first point moves to it";
    EXPECT_FALSE(p.hover_index.has_value());
    p.global_seq_min = 200;
    trim_front(p, 1);
    EXPECT_FALSE(p.at_oldest) << "the upstream holds older records";
    // The next trim makes 263 the first point, which equals the oldest sequence upstream.
    p.global_seq_min = 263;
    trim_front(p, 1);
    EXPECT_TRUE(p.at_oldest) << "nothing older than the first point is left upstream";

    const std::size_t n = p.buffer.size();
    trim_front(p, n);
    EXPECT_EQ(p.buffer.size(), n) << "a trim of the whole buffer does nothing";
}

TEST(Trim, BackReturnsAViewBeyondItToTheLiveEdge) {
    Panel p = plan_panel(900, 800, true, false);
    // The trim leaves 800 as the newest point: upstream still has 1000, so the panel is no longer
    // at live, and the view pinned at 901 has nothing left to show.
    p.global_seq_max = 1000;
    trim_back(p, 200);
    EXPECT_EQ(p.seq_max, 800u);
    EXPECT_FALSE(p.at_live);
    EXPECT_FALSE(p.viewport_seq_start.has_value()) << "the view started beyond the new newest point";
    p.global_seq_max = 700;
    trim_back(p, 1);
    EXPECT_TRUE(p.at_live);
}

// The records beside a trimmed edge keep their real counters, so the rates across a later
// page's junction are the upstream's: no rate against counters rebuilt as 0, no second
// point for a sequence the buffer holds.
TEST(Trim, PagesAfterTrimsJoinOnRealCounters) {
    const Upstream up;
    Panel p = loaded_panel(up, 1000, 1600, 0, 5000);
    // From 1401 the view has 299 points to its left once the backward page is in, just within the
    // 300 kept, so no trim follows the splice and the counts below hold.
    p.viewport_seq_start = 1401;
    // A trim moves seq_min to the first remaining point, 1301, and keeps record 1300 as the
    // boundary. After a load seq_min is the boundary record itself, so there the next page ends
    // one record before it.
    trim_front(p, 300);  // points 1301..1600 stay
    ASSERT_EQ(p.buffer.sequence.front(), 1301u);
    trim_back(p, 100);   // 1301..1500
    ASSERT_EQ(p.buffer.sequence.back(), 1500u);
    ASSERT_TRUE(p.oldest_boundary && p.newest_boundary);
    EXPECT_EQ(std::get<ClientGraphPoint>(*p.oldest_boundary).sent, up.record(1300).sent);
    EXPECT_EQ(std::get<ClientGraphPoint>(*p.newest_boundary).sent, up.record(1500).sent);

    // The plan pages from seq_min - 1 = 1300 backward: the page ends on the boundary itself.
    auto back = splice_page(p, testing::edge_page(p, Direction::Backward), up.answer(1101, 1300, 0, 5000));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->added, 199u) << "points 1102..1300, none twice";
    auto fwd = splice_page(p, testing::edge_page(p, Direction::Forward), up.answer(1501, 1600, 0, 5000));
    ASSERT_TRUE(fwd);
    EXPECT_EQ(fwd->added, 100u) << "the first forward record has its predecessor";
    EXPECT_TRUE(rates_are_true(up, p.buffer));
    EXPECT_EQ(p.buffer.sequence.front(), 1102u);
    EXPECT_EQ(p.buffer.sequence.back(), 1600u);
}

TEST(Splice, BackwardAfterALoadGivesTheOldBoundaryItsPoint) {
    // Record 1000 has no point yet, for lack of a predecessor. The page's 999 supplies it, while
    // the page's own first record, 800, becomes the new boundary without a point.
    Panel p = loaded_panel(UP, 1000, 1599, 0, 5000);  // points 1001..1599
    p.viewport_seq_start = 1001;                       // no trim after the splice
    p.hover_index = 5;
    const auto r = splice_page(p, testing::edge_page(p, Direction::Backward), UP.answer(800, 999, 0, 5000));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->added, 200u) << "199 from the page plus the junction point for 1000";
    EXPECT_EQ(r->before, 599u);
    EXPECT_EQ(p.seq_min, 800u);
    EXPECT_EQ(std::get<ClientGraphPoint>(*p.oldest_boundary).sequence, 800u);
    EXPECT_EQ(p.hover_index, 205u);
    EXPECT_TRUE(rates_are_true(UP, p.buffer));
}

TEST(Splice, EmptyPagesSetTheEdgeFlags) {
    Panel p = loaded_panel(UP, 1000, 1599, 0, 5000);
    // Forward: every record is one the buffer already holds.
    EXPECT_FALSE(splice_page(p, testing::edge_page(p, Direction::Forward), UP.answer(1590, 1599, 0, 5000)));
    EXPECT_TRUE(p.at_live);
    EXPECT_EQ(p.buffer.size(), 599u);

    // A range that ends before it starts yields no records. An empty backward page means that
    // nothing older is left.
    auto empty = UP.answer(1, 0, 0, 0);
    empty.global_seq_min.reset();
    empty.seq_min = 42;
    EXPECT_FALSE(splice_page(p, testing::edge_page(p, Direction::Backward), std::move(empty)));
    EXPECT_TRUE(p.at_oldest);
    EXPECT_EQ(p.global_seq_min, 42u) << "the answer's seq_min stands in for its global one";
    EXPECT_EQ(p.buffer.size(), 599u);
}

TEST(Splice, BadPagesNeverBreakTheOrder) {
    Panel p = loaded_panel(UP, 1000, 1599, 0, 5000);
    // A "backward" page that overlaps the buffer and runs backwards in places.
    auto messy = UP.answer(990, 1010, 0, 5000);
    // Records 993 and 994 change places, and 1000..1010 overlap what the panel was loaded with.
    std::swap(messy.records[3], messy.records[4]);
    splice_page(p, testing::edge_page(p, Direction::Backward), std::move(messy));
    // A forward page with a duplicate and one record from the past.
    auto dup = UP.answer(1600, 1605, 0, 5000);
    // The second 1601 lands right behind the first, and 1200 comes last, so the page has both a
    // repeat and a step back.
    dup.records.insert(dup.records.begin() + 2, dup.records[1]);
    dup.records.push_back(UP.record(1200));
    splice_page(p, testing::edge_page(p, Direction::Forward), std::move(dup));
    // The strict comparison fails on a repeated sequence as well as on a step back.
    for (std::size_t i = 1; i < p.buffer.size(); ++i) ASSERT_LT(p.buffer.sequence[i - 1], p.buffer.sequence[i]);
    EXPECT_EQ(p.buffer.sequence.back(), 1605u);
}

TEST(Splice, APageForAnEdgeTheBufferNoLongerHasIsDropped) {
    Panel p = loaded_panel(UP, 1000, 1599, 0, 5000);
    const PagingJob stale = testing::edge_page(p, Direction::Backward);
    // The new buffer starts at 1101 with boundary 1100, so a page ending at 999 would leave
    // 1000..1099 missing. The job recalls the edge it was made for, which no longer matches.
    p = loaded_panel(UP, 1100, 1699, 0, 5000);  // reloaded while the page was out
    EXPECT_FALSE(splice_page(p, stale, UP.answer(800, 999, 0, 5000)));
    EXPECT_EQ(p.buffer.size(), 599u) << "no hole between the page and the buffer";
    // A dropped page must not pass for an empty one, which would end paging to the left.
    EXPECT_FALSE(p.at_oldest);
}

TEST(Splice, PointsOfTheOtherKindAreReplaced) {
    Panel p;  // a new panel's buffer is an empty client list
    p.tag_type = TagType::Server;
    std::vector<ServerGraphPoint> recs;
    // Three records give two points, as the first only serves as predecessor to the second.
    for (int i = 0; i < 3; ++i) recs.push_back(ServerGraphPoint{testing::rfc3339(testing::T0 + i), std::uint64_t(i + 1), 0, 0, 0, 0, 0, 0});
    DataResponse<ServerGraphPoint> a;
    a.records = recs;
    const auto r = splice_page(p, testing::edge_page(p, Direction::Forward), std::move(a));
    ASSERT_TRUE(r);
    EXPECT_EQ(p.buffer.kind, TagType::Server);
    EXPECT_EQ(p.buffer.size(), 2u);
}

// The trigger applies the plan's trims before it pages: otherwise a view resting on the
// oldest buffered record with a long right side, or one at the newest buffered record
// after a back trim, would be answered "trim" every time and never page.
TEST(PagingTrigger, TrimsThenPages) {
    // The view covers 101..400 with 600 points to its right. Trimming 300 leaves 101..700, and
    // then the missing left padding asks for 300 records from 99 down.
    Panel resting_left = plan_panel(900, 0, true, false);
    bool trimmed = false;
    auto job = paging_trigger(resting_left, "p", &trimmed);
    ASSERT_TRUE(job);
    EXPECT_TRUE(trimmed);
    EXPECT_EQ(resting_left.buffer.size(), 600u);
    EXPECT_EQ(job->direction, Direction::Backward);
    EXPECT_EQ(job->start, 99u);
    EXPECT_EQ(job->count, 300u);
    EXPECT_EQ(job->tag, "t");
    EXPECT_TRUE(resting_left.fetching);
    EXPECT_EQ(sequence_url(*job, TagType::Client),
              "/api/sequence?tag=t&type=client&seq=99&limit=300&direction=backward");
    EXPECT_FALSE(paging_trigger(resting_left, "p")) << "one page at a time";

    // The mirror case: the view covers 701..1000, the front loses 300 of its 600 points, and the
    // page goes on from 1001.
    Panel resting_right = plan_panel(900, 600, false, false);
    job = paging_trigger(resting_right, "p");
    ASSERT_TRUE(job);
    EXPECT_EQ(job->direction, Direction::Forward);
    EXPECT_EQ(job->start, 1001u);
    EXPECT_EQ(job->count, 300u);

    // The left padding is exactly 300 and the view ends on the newest record at live, so there is
    // nothing to trim or fetch.
    Panel settled = plan_panel(600, 300, true, true);
    // Cleared because the first call above set it; otherwise the check below would see that old
    // value.
    trimmed = false;
    EXPECT_FALSE(paging_trigger(settled, "p", &trimmed));
    EXPECT_FALSE(trimmed);
    EXPECT_FALSE(settled.fetching);
}

}  // namespace
}  // namespace brenvik::engine
