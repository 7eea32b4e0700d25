/*
 * Feeds small hand-built counter series to find_episodes and compares the episodes it returns with
 * tables of expected rows, totals and flags. The tests state gains per record, which are summed
 * into running counters, turned into a buffer by to_rates and passed on, usually with the record
 * before the first row as predecessor. expect_episodes works out sequences and times from row
 * numbers alone, so a series must start at sequence 1000 and T0 and advance by STEP_S.
 */
#include "engine/core/episodes.hpp"

#include "tests/unit/engine/fixtures.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brenvik::engine {
namespace {

using testing::rfc3339;
using testing::STEP_S;
using testing::T0;

// One client record's gains over the record before it.
struct ClientStep {
    // The tables fill these by position: {10, 3, 0, 0} is 10 sent and 3 lost. Received has no
    // field because client_records derives it.
    std::uint64_t sent = 0, lost = 0, reordered = 0, duplicated = 0;
};
constexpr ClientStep Q{10, 0, 0, 0};  // a quiet record: traffic, no error

struct Expect {
    std::size_t first_row, last_row;
    // The tables list the leading counters and the rest become zero. The whole array is compared,
    // so an episode's unused slots must be 0 too.
    std::array<std::uint64_t, MAX_ERROR_COUNTERS> totals;
    std::string_view worst;
    bool outage;
};

// Records 10 s apart: a predecessor with all counters at 100, then one record per step.
std::vector<ClientGraphPoint> client_records(const std::vector<ClientStep>& steps) {
    std::vector<ClientGraphPoint> out;
    ClientGraphPoint r;
    r.sent = r.received = r.lost = r.reordered = r.duplicated = 100;
    // Runs one past the step count: n steps give n + 1 records, and record 0 keeps the starting
    // values.
    for (std::size_t i = 0; i <= steps.size(); ++i) {
        if (i > 0) {
            const ClientStep& s = steps[i - 1];
            r.sent += s.sent;
            // The cap keeps the unsigned subtraction from wrapping when more is lost than sent:
            // {0, 4, 0, 0} adds 0 to received.
            r.received += s.sent - std::min(s.sent, s.lost);
            r.lost += s.lost;
            r.reordered += s.reordered;
            r.duplicated += s.duplicated;
        }
        r.sequence = 1000 + i;
        r.timestamp = rfc3339(T0 + STEP_S * static_cast<double>(i));
        out.push_back(r);
    }
    return out;
}

// Needs at least one record because of front(); client_records gives that even for no steps. The
// first record serves twice, as the start of the rates and as the predecessor for the first row's
// gain.
std::vector<Episode> episodes_of(const std::vector<ClientGraphPoint>& records) {
    return find_episodes(to_rates(records, nullptr), RawRecord(records.front()));
}

void expect_episodes(TagType kind, const std::vector<Episode>& got, const std::vector<Expect>& want) {
    // A count mismatch leaves this helper before got[i] could be read past its end; the calling
    // test still goes on.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("episode " + std::to_string(i));
        const Episode& e = got[i];
        const Expect& w = want[i];
        EXPECT_EQ(e.first_row, w.first_row);
        EXPECT_EQ(e.last_row, w.last_row);
        // Row r is record r + 1 of the series, 10 s after the predecessor per record.
        EXPECT_EQ(e.first_sequence, 1001 + w.first_row);
        EXPECT_EQ(e.last_sequence, 1001 + w.last_row);
        EXPECT_EQ(e.start_s, T0 + STEP_S * static_cast<double>(w.first_row + 1));
        // Measured from the first row's time to the last's, so a single-row episode lasts 0 s and
        // rows 1 to 4 last 30 s.
        EXPECT_EQ(e.duration_s, STEP_S * static_cast<double>(w.last_row - w.first_row));
        EXPECT_EQ(e.totals, w.totals);
        EXPECT_EQ(attributes_of(kind)[e.worst_attribute].name, w.worst);
        EXPECT_EQ(e.outage, w.outage);
    }
}

TEST(Episodes, ClientRunsMergeAcrossAtMostTwoQuietRecords) {
    constexpr ClientStep L{10, 3, 0, 0};   // partial loss
    constexpr ClientStep X{10, 10, 0, 0};  // everything sent lost
    struct Case {
        std::string name;
        std::vector<ClientStep> steps;
        std::vector<Expect> want;
    };
    // In "gap of 2 merges" rows 1 and 4 lose 3 each with two quiet rows between, which gives one
    // episode over rows 1 to 4 with a total of 6; a third quiet row would split it. An outage
    // needs each row of the episode, merged quiet ones included, to lose all it sent: {X, L, X}
    // loses 23 of 30 and is none.
    const std::vector<Case> cases = {
        {"no errors", {Q, Q, Q, Q}, {}},
        {"one quiet record", {Q}, {}},
        {"one error record", {L}, {{0, 0, {3, 0, 0}, "lost", false}}},
        {"run at the start", {L, L, Q, Q, Q, Q}, {{0, 1, {6, 0, 0}, "lost", false}}},
        {"run at the end", {Q, Q, Q, Q, L, L}, {{4, 5, {6, 0, 0}, "lost", false}}},
        {"trailing quiet records stay out", {Q, L, Q, Q}, {{1, 1, {3, 0, 0}, "lost", false}}},
        {"gap of 1 merges", {L, Q, L}, {{0, 2, {6, 0, 0}, "lost", false}}},
        {"gap of 2 merges", {Q, L, Q, Q, L, Q}, {{1, 4, {6, 0, 0}, "lost", false}}},
        {"gap of 3 splits", {L, Q, Q, Q, L}, {{0, 0, {3, 0, 0}, "lost", false}, {4, 4, {3, 0, 0}, "lost", false}}},
        {"merged chain", {L, Q, Q, L, Q, Q, L}, {{0, 6, {9, 0, 0}, "lost", false}}},
        {"reordered alone", {Q, {10, 0, 4, 0}}, {{1, 1, {0, 4, 0}, "reordered", false}}},
        {"duplicated alone", {{10, 0, 0, 2}}, {{0, 0, {0, 0, 2}, "duplicated", false}}},
        {"largest total wins", {{10, 1, 5, 0}, {10, 1, 0, 3}}, {{0, 1, {2, 5, 3}, "reordered", false}}},
        {"tie: lost before reordered", {{10, 3, 3, 0}}, {{0, 0, {3, 3, 0}, "lost", false}}},
        {"tie: reordered before duplicated", {{10, 0, 2, 2}}, {{0, 0, {0, 2, 2}, "reordered", false}}},
        {"outage", {Q, X, X, X, Q}, {{1, 3, {30, 0, 0}, "lost", true}}},
        {"one record outage", {X}, {{0, 0, {10, 0, 0}, "lost", true}}},
        {"partial loss inside ends the outage", {X, L, X}, {{0, 2, {23, 0, 0}, "lost", false}}},
        {"merged quiet record ends the outage", {X, Q, X}, {{0, 2, {20, 0, 0}, "lost", false}}},
        {"loss with nothing sent is no outage", {{0, 4, 0, 0}}, {{0, 0, {4, 0, 0}, "lost", false}}},
        {"outage then a split-off partial loss", {X, Q, Q, Q, L},
         {{0, 0, {10, 0, 0}, "lost", true}, {4, 4, {3, 0, 0}, "lost", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_episodes(TagType::Client, episodes_of(client_records(c.steps)), c.want);
    }
}

TEST(Episodes, RestartInsideARunGainsNothing) {
    // lost: 100 (predecessor), 105, 110, then the probe restarts at 2, then 7.
    auto records = client_records({{10, 5, 0, 0}, {10, 5, 0, 0}, Q, {10, 5, 0, 0}});
    // Index 3 is row 2. Its lost counter falls from 110 to 2 and the next reads 7, so the rows
    // gain 5, 5, 0 and 5. Row 2 counts as quiet and is merged into one episode of 15.
    for (std::size_t i = 3; i < records.size(); ++i) {
        records[i].sent -= 125;
        records[i].received -= 125;
        records[i].lost -= 108;
        records[i].reordered -= 100;
        records[i].duplicated -= 100;
    }
    ASSERT_LT(records[3].lost, records[2].lost);
    expect_episodes(TagType::Client, episodes_of(records), {{0, 3, {15, 0, 0}, "lost", false}});

    // A restart on an all-lost record: the backwards sent counter gains 0, so no outage.
    auto outage = client_records({{10, 10, 0, 0}, {10, 10, 0, 0}, {10, 10, 0, 0}});
    outage[2].sent = 5;
    outage[2].lost = 115;  // +5 lost, sent went backwards
    // This record moves down as well, so it again gains 10 sent and 10 lost. The total is 10 + 5 +
    // 10 = 25, and the middle row alone prevents the outage.
    outage[3].sent = 15;
    outage[3].lost = 125;
    expect_episodes(TagType::Client, episodes_of(outage), {{0, 2, {25, 0, 0}, "lost", false}});
}

TEST(Episodes, UnknownCountersReadTheRates) {
    const auto records = client_records({Q, {10, 3, 0, 2}, Q, Q, {10, 10, 0, 0}, {10, 10, 1, 0}});
    RateBuffer known = to_rates(records, nullptr);
    RateBuffer unknown = known;
    // The two buffers differ in these flags alone, yet must give equal episodes: 3 + 10 + 10 = 23
    // lost, and no outage because row 1 lost only 3 of 10.
    std::fill(unknown.counters_known.begin(), unknown.counters_known.end(), std::uint8_t{0});
    const std::vector<Expect> want = {{1, 5, {23, 1, 2}, "lost", false}};
    expect_episodes(TagType::Client, find_episodes(known, RawRecord(records.front())), want);
    expect_episodes(TagType::Client, find_episodes(unknown, RawRecord(records.front())), want);

    // With no predecessor an erring first row has no measurable gain: it counts 1 per
    // counter and, though it lost all it sent, is no outage.
    const auto first = client_records({{6, 6, 0, 0}, Q});
    expect_episodes(TagType::Client, find_episodes(to_rates(first, nullptr), std::nullopt),
                    {{0, 0, {1, 0, 0}, "lost", false}});
    // With its predecessor the same row shows its real gain, 106 - 100 = 6 lost of 6 sent, and
    // becomes an outage.
    expect_episodes(TagType::Client, find_episodes(to_rates(first, nullptr), RawRecord(first.front())),
                    {{0, 0, {6, 0, 0}, "lost", true}});
}

TEST(Episodes, EachServerCounterAndTies) {
    // Gains per step in attribute order: packets_received, packets_sent, recv_error,
    // send_error, decode_error, invalid_key.
    using Step = std::array<std::uint64_t, 6>;
    auto server_records = [](const std::vector<Step>& steps) {
        std::vector<ServerGraphPoint> out;
        ServerGraphPoint r;
        // Must keep the order of Step's values, since k selects both the gain and the field.
        std::uint64_t ServerGraphPoint::*const fields[] = {
            &ServerGraphPoint::packets_received, &ServerGraphPoint::packets_sent, &ServerGraphPoint::recv_error,
            &ServerGraphPoint::send_error,       &ServerGraphPoint::decode_error, &ServerGraphPoint::invalid_key};
        for (std::size_t i = 0; i <= steps.size(); ++i) {
            for (std::size_t k = 0; k < 6 && i > 0; ++k) r.*fields[k] += steps[i - 1][k];
            r.sequence = 1000 + i;
            r.timestamp = rfc3339(T0 + STEP_S * static_cast<double>(i));
            out.push_back(r);
        }
        return out;
    };
    // The first two values are traffic, so totals begin at the third: {10, 10, 2, 0, 0, 0} is
    // expected as {2, 0, 0, 0}.
    constexpr Step QS{10, 10, 0, 0, 0, 0};
    struct Case {
        std::string name;
        std::vector<Step> steps;
        std::vector<Expect> want;
    };
    // In the last case rows 0 and 3 merge with one recv_error and one send_error, a tie that goes
    // to recv_error; rows 4 to 6 are quiet, so row 7 stands alone.
    const std::vector<Case> cases = {
        {"quiet", {QS, QS}, {}},
        {"recv_error", {QS, {10, 10, 2, 0, 0, 0}}, {{1, 1, {2, 0, 0, 0}, "recv_error", false}}},
        {"send_error", {{10, 10, 0, 3, 0, 0}}, {{0, 0, {0, 3, 0, 0}, "send_error", false}}},
        {"decode_error", {{10, 10, 0, 0, 4, 0}}, {{0, 0, {0, 0, 4, 0}, "decode_error", false}}},
        {"invalid_key, all lost is no outage", {{0, 0, 0, 0, 0, 5}}, {{0, 0, {0, 0, 0, 5}, "invalid_key", false}}},
        {"tie goes to the table's first", {{10, 10, 0, 0, 2, 2}}, {{0, 0, {0, 0, 2, 2}, "decode_error", false}}},
        {"gap of 2 merges, 3 splits",
         {{10, 10, 1, 0, 0, 0}, QS, QS, {10, 10, 0, 1, 0, 0}, QS, QS, QS, {10, 10, 1, 0, 0, 0}},
         {{0, 3, {1, 1, 0, 0}, "recv_error", false}, {7, 7, {1, 0, 0, 0}, "recv_error", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto records = server_records(c.steps);
        expect_episodes(TagType::Server, find_episodes(to_rates(records, nullptr), RawRecord(records.front())), c.want);
    }
}

TEST(Episodes, EmptyBufferAndForeignPredecessor) {
    EXPECT_TRUE(find_episodes(RateBuffer{}, std::nullopt).empty());
    // A server record before a client buffer is ignored, so the first row counts 1.
    const auto records = client_records({{6, 6, 0, 0}});
    expect_episodes(TagType::Client, find_episodes(to_rates(records, nullptr), RawRecord(ServerGraphPoint{})),
                    {{0, 0, {1, 0, 0}, "lost", false}});
}

}  // namespace
}  // namespace brenvik::engine
