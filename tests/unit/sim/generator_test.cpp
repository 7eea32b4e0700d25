// The simulator's data: deterministic under a seed, running totals that agree however
// they are computed, restarts that reset them, ordered latencies and a held window that
// follows the clock.

#include "sim/answers.hpp"
#include "sim/generator.hpp"
#include "sim/series.hpp"

#include <gtest/gtest.h>

#include <set>

namespace brenvik::sim {
namespace {

// Builds small generators from one fixed set of parameters and checks them against themselves,
// against a second generator, or against values written here. Two ways of getting a record meet
// throughout: record() computes it for any sequence, while advance() turns a record into its
// successor, and expect_same() demands that both agree. Most sequences are counted back from a
// tag's seq0, its newest sequence at START_MS, so that instant anchors the tests. The later tests
// stage incidents through the parameters and compare the result with an unstaged generator. The
// digest test near the end depends on these shared parameters and on the start time.
constexpr std::int64_t START_MS = 1'738'311'300'000;  // 2025-01-31T08:15:00Z

// The window and digest tests rely on these numbers: with one record a second, 300 are back-filled
// at the start and the limit of 600 is reached 300 seconds later. Changing a value here means
// working out those expectations again.
GeneratorParams params(std::uint64_t seed = 7) {
    return {.seed = seed, .servers = 24, .clients = 60, .interval_ms = 1000, .history = 600, .backfill = 300,
            .start_ms = START_MS};
}

// Uses EXPECT throughout, so one call shows every field that differs. A failure names a line in
// this helper and not the caller, which is why loops over tags set a SCOPED_TRACE first.
void expect_same(const Record& a, const Record& b) {
    EXPECT_EQ(a.sequence, b.sequence);
    EXPECT_EQ(a.run_start, b.run_start);
    EXPECT_EQ(a.time_ms, b.time_ms);
    EXPECT_EQ(a.uptime_ms, b.uptime_ms);
    EXPECT_EQ(a.totals, b.totals);
    EXPECT_EQ(a.rtt_ns, b.rtt_ns);
}

TEST(SimGenerator, SameSeedSameDataOtherSeedOtherData) {
    Generator a(params(7)), b(params(7)), c(params(8));
    // Single records from two seeds may happen to have equal totals, so differences are counted
    // over the sampled tags and only one is required.
    std::size_t differing = 0;
    for (StatType type : {StatType::Client, StatType::Server}) {
        ASSERT_EQ(a.tags(type).size(), b.tags(type).size());
        // Every fifth tag is enough here: 12 of the 60 clients and 5 of the 24 servers.
        for (std::size_t i = 0; i < a.tags(type).size(); i += 5) {
            const TagModel& ta = a.tags(type)[i];
            const TagModel& tb = b.tags(type)[i];
            const TagModel& tc = c.tags(type)[i];
            ASSERT_EQ(ta.name, tc.name);  // names do not depend on the seed, data does
            Window w = a.window(ta, START_MS);
            SCOPED_TRACE(ta.name);
            expect_same(a.record(ta, w.max_seq), b.record(tb, w.max_seq));
            // A run id must follow from the tag and the run's first sequence alone, so any
            // sequence serves for the comparison.
            EXPECT_EQ(a.run_id(ta, 1234), b.run_id(tb, 1234));
            if (a.record(ta, w.max_seq).totals != c.record(tc, w.max_seq).totals) ++differing;
        }
    }
    EXPECT_GT(differing, 0u);
}

// Every tag, over a stretch long enough to cross restarts and bursts: stepping record by
// record gives exactly what computing each record from scratch gives, totals only grow
// within a run, and a restart starts a new run from small counts.
TEST(SimGenerator, RunningTotalsAgreeGrowAndResetAtRestarts) {
    Generator gen(params());
    std::size_t restarts = 0;
    for (StatType type : {StatType::Client, StatType::Server}) {
        for (const TagModel& tag : gen.tags(type)) {
            SCOPED_TRACE(tag.name);
            // The subtraction is unsigned, so seq0 has to be larger than 3000.
            const std::uint64_t first = tag.seq0 - 3000;
            Record stepped = gen.record(tag, first);
            for (std::uint64_t s = first + 1; s <= tag.seq0; ++s) {
                Record prev = stepped;
                gen.advance(tag, stepped);
                // An error made by one step is carried into the following ones, so a comparison
                // every 97 records, about 30 for each tag, still catches drift within a run. The
                // check after the loop covers the steps behind the last multiple of 97.
                if (s % 97 == 0) expect_same(stepped, gen.record(tag, s));
                // A restart clears the totals and could hide earlier drift, so this branch checks
                // the reset itself at every restart, whether or not the sequence is a multiple of
                // 97.
                if (stepped.restart()) {
                    ++restarts;
                    EXPECT_NE(gen.run_id(tag, stepped.run_start), gen.run_id(tag, prev.run_start));
                    EXPECT_LT(stepped.uptime_ms, prev.uptime_ms);
                    EXPECT_LE(stepped.uptime_ms, 1000u);
                    // The first record of a run holds one interval's counts.
                    Record from_scratch = gen.record(tag, s);
                    EXPECT_EQ(from_scratch.totals, stepped.totals);
                } else {
                    // ASSERT stops at the first break in a run; otherwise one wrong step could
                    // repeat its failure for thousands of records.
                    ASSERT_EQ(stepped.run_start, prev.run_start);
                    EXPECT_EQ(stepped.uptime_ms, prev.uptime_ms + 1000);
                    for (std::size_t c = 0; c < counter_count(type); ++c) {
                        ASSERT_GE(stepped.totals[c], prev.totals[c]) << "counter " << c << " at " << s;
                    }
                }
            }
            expect_same(stepped, gen.record(tag, tag.seq0));
        }
    }
    // Without at least one restart the branch above would never run and the test would pass
    // without checking it.
    EXPECT_GT(restarts, 0u);
}

TEST(SimGenerator, RestartsOnCueWhenAskedTo) {
    GeneratorParams p = params();
    // Restarts fall on absolute multiples of 50, not on every fiftieth record after seq0.
    p.restart_every = 50;
    Generator gen(p);
    const TagModel& tag = gen.tags(StatType::Client)[1];
    Record r = gen.record(tag, tag.seq0 - 200);
    std::set<std::string> runs;
    for (std::uint64_t s = tag.seq0 - 199; s <= tag.seq0; ++s) {
        Record prev = r;
        gen.advance(tag, r);
        ASSERT_EQ(r.restart(), s % 50 == 0) << s;
        // The run start is the sequence rounded down to a multiple of 50: sequence 1234 belongs to
        // the run that began at 1200.
        ASSERT_EQ(r.run_start, s - s % 50);
        runs.insert(gen.run_id(tag, r.run_start));
        if (r.restart()) {
            expect_same(r, gen.record(tag, s));
            // The previous record holds the counts of a full run of 50 intervals, and the new one
            // those of a single interval.
            EXPECT_LT(r.totals[client_counter::sent], prev.totals[client_counter::sent]);
        }
    }
    // The loop visits 200 sequences in a row. From 1001 to 1200 they touch the runs starting at
    // 1000, 1050, 1100, 1150 and 1200, which makes five; only a stretch that begins exactly on a
    // multiple of 50 would touch four. The expected number therefore also depends on where seq0
    // falls.
    EXPECT_EQ(runs.size(), 5u);
}

TEST(SimGenerator, DerivedCountersNeverExceedTheirSource) {
    Generator gen(params());
    for (const TagModel& tag : gen.tags(StatType::Client)) {
        for (const Record& r : gen.range(tag, tag.seq0 - 500, 500)) {
            // The sum must match exactly, which is stricter than neither part exceeding sent: each
            // packet sent is counted as either received or lost.
            ASSERT_EQ(r.totals[client_counter::received] + r.totals[client_counter::lost],
                      r.totals[client_counter::sent]) << tag.name;
        }
    }
    for (const TagModel& tag : gen.tags(StatType::Server)) {
        for (const Record& r : gen.range(tag, tag.seq0 - 500, 500)) {
            using namespace server_counter;
            // The same balance for servers: a packet received is either sent on or counted under
            // one of the two errors.
            ASSERT_EQ(r.totals[packets_sent] + r.totals[invalid_key] + r.totals[decode_error],
                      r.totals[packets_received]) << tag.name;
        }
    }
}

TEST(SimGenerator, LatenciesAreOrdered) {
    Generator gen(params());
    for (const TagModel& tag : gen.tags(StatType::Client)) {
        for (const Record& r : gen.range(tag, tag.seq0 - 299, 300)) {
            // The names bind by position, so they must keep the order of the elements in rtt_ns. A
            // reordering there would still compile and compare the wrong values.
            const auto& [avg, min, max, p50, p90, p95, p99] = r.rtt_ns;
            ASSERT_GT(min, 0u) << tag.name;
            ASSERT_LE(min, p50) << tag.name;
            ASSERT_LE(p50, p90) << tag.name;
            ASSERT_LE(p90, p95) << tag.name;
            ASSERT_LE(p95, p99) << tag.name;
            ASSERT_LE(p99, max) << tag.name;
            // The average is held only between min and max. A few slow samples can pull it above a
            // percentile, so no order between the two is required.
            ASSERT_LE(min, avg) << tag.name;
            ASSERT_LE(avg, max) << tag.name;
        }
    }
}

// The dashboard flags tags by lost, reordered and duplicated: some tags must show them
// within the held history, and most must not.
TEST(SimGenerator, SomeButNotAllClientTagsLosePackets) {
    Generator gen(params());
    std::size_t lossy = 0;
    for (const TagModel& tag : gen.tags(StatType::Client)) {
        Record newest = gen.record(tag, tag.seq0);
        // These totals count from the start of the tag's current run, so a loss before its last
        // restart does not make the tag lossy here.
        if (newest.totals[client_counter::lost] + newest.totals[client_counter::reordered] +
                newest.totals[client_counter::duplicated] > 0) {
            ++lossy;
        }
    }
    const std::size_t all = gen.tags(StatType::Client).size();
    EXPECT_GT(lossy, 0u);
    // With 60 clients this allows from 1 to 29 lossy tags.
    EXPECT_LT(lossy, all / 2);
}

TEST(SimGenerator, WindowFollowsTheClockAndKeepsAtMostTheHistory) {
    Generator gen(params());
    const TagModel& tag = gen.tags(StatType::Server)[3];
    struct Case {
        std::int64_t elapsed_ms;
        std::uint64_t max_seq;
        std::uint64_t count;
    };
    // Back-fill 300, history 600, one record per second.
    const Case cases[] = {
        {0, tag.seq0, 300},
        {10'000, tag.seq0 + 10, 310},
        {300'000, tag.seq0 + 300, 600},
        {3'600'000, tag.seq0 + 3600, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elapsed_ms);
        // The newest sequence moves on by one for each second elapsed, and the count grows from
        // 300 until the history caps it: after 10 seconds 310 are held, after 300 seconds 600, and
        // after an hour still 600, with the oldest dropped.
        Window w = gen.window(tag, START_MS + c.elapsed_ms);
        // A record's time may fall a little after the whole second, so allow one behind.
        EXPECT_LE(w.max_seq, c.max_seq);
        // Adding on the left avoids an unsigned subtraction. Together with the check above it
        // leaves two values: the expected sequence or the one before it.
        EXPECT_GE(w.max_seq + 1, c.max_seq);
        EXPECT_NEAR(static_cast<double>(w.count), static_cast<double>(c.count), 1.0);
        EXPECT_EQ(w.count, w.max_seq - w.min_seq + 1);
        // This pair defines max_seq exactly, whatever the tag's offset within the second: its
        // record is already due and the next one is not.
        EXPECT_LE(gen.time_ms(tag, w.max_seq), START_MS + c.elapsed_ms);
        EXPECT_GT(gen.time_ms(tag, w.max_seq + 1), START_MS + c.elapsed_ms);
    }
    // Nothing is held before the back-filled history begins.
    EXPECT_EQ(gen.window(tag, START_MS - 400'000).count, 0u);
}

TEST(SimGenerator, TagNamesAreUniqueAndFollowTheTagRule) {
    GeneratorParams p = params();
    p.servers = 5000;
    p.clients = 5000;
    p.backfill = 10;
    Generator gen(p);
    for (StatType type : {StatType::Client, StatType::Server}) {
        std::set<std::string> seen;
        for (const TagModel& tag : gen.tags(type)) {
            // The set is new for each type, so names must be unique within a type; insert()
            // reports false in second for a repeated name.
            ASSERT_TRUE(seen.insert(tag.name).second) << tag.name;
            ASSERT_FALSE(tag.name.empty());
            ASSERT_LE(tag.name.size(), 64u);
            ASSERT_EQ(tag.name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_"),
                      std::string::npos) << tag.name;
            // Compares addresses: find() must return the very element that tags() lists, not an
            // equal copy.
            ASSERT_EQ(gen.find(type, tag.name), &tag);
        }
    }
    // A lookup is bound to its type, so a server's name is unknown among the clients.
    EXPECT_EQ(gen.find(StatType::Client, gen.tags(StatType::Server)[0].name), nullptr);
}

// Staged bursts over a stretch of sequences of one client and one server tag, calm or not.
struct StagedCase {
    std::string tag;
    // An index into CLIENT_COUNTERS or SERVER_COUNTERS, depending on the tag's type.
    std::size_t counter;
    std::int64_t from;  // relative to the tag's newest sequence at start
    // Inclusive: -120 to -111 is ten sequences, and 0 is seq0 itself.
    std::int64_t to;
    bool outage;
};

GeneratorParams staged(const std::vector<StagedCase>& cases, std::vector<std::string> calm) {
    GeneratorParams p = params();
    for (const auto& c : cases) {
        // The type is read from the name: client tags contain an underscore and server tags do
        // not. A wrong guess would look the index up in the other table and name a different
        // counter.
        const bool client = c.tag.find('_') != std::string::npos;
        p.incidents.bursts.push_back({.tag = c.tag,
                                      .counter = std::string(client ? CLIENT_COUNTERS[c.counter] : SERVER_COUNTERS[c.counter]),
                                      .from = c.from, .to = c.to, .relative = true, .outage = c.outage});
    }
    p.incidents.calm_tags = std::move(calm);
    return p;
}

// Increments of every counter over [seq0 - 150, seq0], stepping and from scratch alike.
std::vector<std::array<std::uint64_t, MAX_COUNTERS>> increments(const Generator& gen, const TagModel& tag) {
    std::vector<std::array<std::uint64_t, MAX_COUNTERS>> out;
    // Starts one record early so that the first step yields the increment of seq0 - 150. Entry i
    // of the result belongs to seq0 - 150 + i, 151 entries in all.
    Record r = gen.record(tag, tag.seq0 - 151);
    for (std::uint64_t s = tag.seq0 - 150; s <= tag.seq0; ++s) {
        Record prev = r;
        gen.advance(tag, r);
        expect_same(r, gen.record(tag, s));
        // Zeroed because a type may have fewer than MAX_COUNTERS counters; the slots behind its
        // last one stay 0.
        std::array<std::uint64_t, MAX_COUNTERS> inc{};
        for (std::size_t c = 0; c < counter_count(tag.type); ++c) {
            // Totals only grow within a run; a restart counts from zero again.
            if (!r.restart()) {
                EXPECT_GE(r.totals[c], prev.totals[c]) << "counter " << c << " at " << s;
            }
            // After a restart the total is itself the increment. Going from 900 to 12 means 12 new
            // events, while the unsigned difference would wrap to a huge number.
            inc[c] = r.restart() ? r.totals[c] : r.totals[c] - prev.totals[c];
        }
        // The balance has to hold in staged intervals too, so a burst of losses must lower
        // received by the same amount.
        if (tag.type == StatType::Client) {
            EXPECT_EQ(r.totals[client_counter::received] + r.totals[client_counter::lost], r.totals[client_counter::sent]);
        } else {
            using namespace server_counter;
            EXPECT_EQ(r.totals[packets_sent] + r.totals[invalid_key] + r.totals[decode_error], r.totals[packets_received]);
        }
        out.push_back(inc);
    }
    return out;
}

// The reference points into the generator, which must outlive it. If no tag fits, the test is
// marked failed and the first tag is returned, so the caller still has a valid reference.
const TagModel& first_of(const Generator& gen, StatType type, Profile profile) {
    for (const TagModel& t : gen.tags(type)) {
        if (t.profile == profile) return t;
    }
    ADD_FAILURE() << "no tag of that profile";
    return gen.tags(type)[0];
}

// On calm tags, staged counters rise on exactly the named sequences and nowhere else; on
// busy tags they replace the tag's own increments there and leave the rest as it was.
TEST(SimGenerator, StagedBurstsLandExactlyOnTheirSequences) {
    const Generator plain(params());
    const std::string lossy = first_of(plain, StatType::Client, Profile::Lossy).name;
    const std::string erroring = first_of(plain, StatType::Server, Profile::Erroring).name;
    const std::string calm_client = plain.tags(StatType::Client)[0].name;
    const std::string calm_server = plain.tags(StatType::Server)[0].name;
    using namespace client_counter;
    namespace sc = server_counter;
    // Bursts of different counters may overlap, as duplicated does inside reordered, but those of
    // one counter may not. The calm and the busy tag must therefore be different tags: the same
    // one would get each burst twice, and the check of incident_errors() below would fail.
    std::vector<StagedCase> cases;
    for (const std::string& t : {calm_client, lossy}) {
        cases.push_back({t, lost, -120, -111, false});
        cases.push_back({t, reordered, -100, -91, false});
        cases.push_back({t, duplicated, -95, -95, false});
        cases.push_back({t, lost, -60, -41, true});
        cases.push_back({t, recv_error, -10, 0, false});
    }
    for (const std::string& t : {calm_server, erroring}) {
        cases.push_back({t, sc::invalid_key, -120, -111, false});
        cases.push_back({t, sc::decode_error, -115, -100, false});
        cases.push_back({t, sc::recv_error, -60, -41, false});
        cases.push_back({t, sc::send_error, -5, 0, false});
    }
    const GeneratorParams p = staged(cases, {calm_client, calm_server});
    const Generator gen(p), again(p);
    ASSERT_EQ(gen.incident_errors(), std::vector<std::string>{});

    for (const std::string& name : {calm_client, lossy, calm_server, erroring}) {
        SCOPED_TRACE(name);
        const StatType type = name.find('_') != std::string::npos ? StatType::Client : StatType::Server;
        const TagModel& tag = *gen.find(type, name);
        const bool calm = name == calm_client || name == calm_server;
        const auto staged_inc = increments(gen, tag);
        const auto plain_inc = increments(plain, *plain.find(type, name));
        expect_same(gen.record(tag, tag.seq0 - 30), again.record(*again.find(type, name), tag.seq0 - 30));
        std::size_t outage_rows = 0;
        for (std::size_t i = 0; i < staged_inc.size(); ++i) {
            // Turns the index back into an offset from seq0: entry 0 is -150 and entry 90 is -60,
            // where the outage begins.
            const std::int64_t rel = static_cast<std::int64_t>(i) - 150;
            for (std::size_t c = 1; c < counter_count(type); ++c) {
                // Received and packets_sent follow from the other counters, so a burst changes
                // them without naming them. They are skipped here and covered by the balance check
                // in increments().
                const std::size_t derived = type == StatType::Client ? std::size_t{received} : std::size_t{sc::packets_sent};
                if (c == derived) continue;
                const StagedCase* hit = nullptr;
                // At most one case can match, since bursts of one counter do not overlap.
                for (const auto& k : cases) {
                    if (k.tag == name && k.counter == c && rel >= k.from && rel <= k.to) hit = &k;
                }
                SCOPED_TRACE(testing::Message() << "counter " << c << " at " << rel);
                if (hit) {
                    // Only a rise is required, since a burst names its sequences but no amount.
                    EXPECT_GT(staged_inc[i][c], 0u);
                } else if (calm) {
                    EXPECT_EQ(staged_inc[i][c], 0u);
                } else {
                    EXPECT_EQ(staged_inc[i][c], plain_inc[i][c]);
                }
                // True only while c is the lost counter, so each sequence of the outage is counted
                // once. From -60 to -41 that makes the 20 rows expected below.
                if (hit && hit->outage) {
                    ++outage_rows;
                    EXPECT_EQ(staged_inc[i][lost], staged_inc[i][sent]);
                    EXPECT_EQ(staged_inc[i][received], 0u);
                }
            }
        }
        EXPECT_EQ(outage_rows, type == StatType::Client ? 20u : 0u);
    }
}

TEST(SimGenerator, StoppedTagKeepsItsNewestRecord) {
    GeneratorParams p = params();
    // The name is copied out before the temporary generator is destroyed. It can be used with the
    // next generator because stops do not change the names.
    const std::string stopped = Generator(p).tags(StatType::Server)[2].name;
    p.incidents.stops = {{stopped, 5'000}};
    const Generator gen(p);
    const TagModel& tag = *gen.find(StatType::Server, stopped);
    const TagModel& other = gen.tags(StatType::Server)[3];
    const Window at_stop = gen.window(tag, START_MS + 5'000);
    // Five seconds bring five new records, or four if the tag's times fall a little after the
    // whole second.
    EXPECT_GE(at_stop.max_seq, tag.seq0 + 4);
    for (std::int64_t later : {6'000, 60'000, 3'600'000}) {
        SCOPED_TRACE(later);
        const Window w = gen.window(tag, START_MS + later);
        EXPECT_EQ(w.max_seq, at_stop.max_seq);
        EXPECT_EQ(w.min_seq, at_stop.min_seq);
        // Another tag must keep moving, which shows that the stop holds for one tag and not for
        // the clock.
        EXPECT_GT(gen.window(other, START_MS + later).max_seq, gen.window(other, START_MS + 5'000).max_seq);
    }
}

TEST(SimGenerator, IncidentsThatCannotBeStagedAreReported) {
    const Generator plain(params());
    const std::string client = plain.tags(StatType::Client)[0].name;
    const std::string server = plain.tags(StatType::Server)[0].name;
    struct Case {
        Incidents incidents;
        std::string error;
    };
    // Each case holds one mistake and must give exactly one message. The relative burst needs seq0
    // to be no more than 2,000,000, or its start would not fall below 1. The last two bursts
    // collide because both include sequence 20.
    const Case cases[] = {
        {{.stops = {{"nobody", 5}}}, "unknown tag 'nobody' for '--stop'"},
        {{.calm_tags = {"nobody"}}, "unknown tag 'nobody' for '--calm-tags'"},
        {{.bursts = {{server, "lost", 1, 2, false, false}}}, "no loss or error counter '" + server + ":lost' for '--burst'"},
        {{.bursts = {{client, "lost", -2'000'000, -1'999'990, true, false}}},
         "sequences of '" + client + ":lost' start below 1 for '--burst'"},
        {{.bursts = {{client, "reordered", 10, 20, false, false}, {client, "reordered", 20, 30, false, false}}},
         "overlapping bursts of '" + client + ":reordered' for '--burst'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        GeneratorParams p = params();
        p.incidents = c.incidents;
        EXPECT_EQ(Generator(p).incident_errors(), std::vector<std::string>{c.error});
    }
}

// Passing the previous result as h continues the hash, so pieces hashed in turn give the same
// value as their concatenation. The unsigned char keeps bytes above 127 from being sign-extended
// before the XOR.
std::uint64_t fnv1a(std::string_view text, std::uint64_t h = 0xcbf29ce484222325ULL) {
    for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ULL;
    return h;
}

// Every record, status and series answer of every tag at a fixed moment, hashed: the
// incident flags must leave data without them exactly as it was (digest taken before they
// existed).
TEST(SimGenerator, DefaultDataIsUnchanged) {
    Generator gen(params());
    const std::int64_t now = START_MS + 90'500;
    std::uint64_t h = fnv1a("");
    for (StatType type : {StatType::Client, StatType::Server}) {
        for (const TagModel& tag : gen.tags(type)) {
            Window w = gen.window(tag, now);
            h = fnv1a(records_json(gen, &tag, w, oldest_page(w, 400)), h);
            h = fnv1a(status_json(gen, &tag, now), h);
            // About 390 records are held at this moment, so a position 300 before the newest is
            // still inside the window. Clients and servers are asked for the same four fields, and
            // both must get an answer.
            const std::string body = std::string(R"({"type":")") + std::string(wire_name(type)) +
                                     R"(","after":[")" + tag.name + ":" + std::to_string(w.max_seq - 300) +
                                     R"("],"fields":["lost","recv_error","rtt_avg_ns","uptime_ms"]})";
            auto series = series_json(gen, body, now, {});
            ASSERT_TRUE(series) << series.error();
            h = fnv1a(*series, h);
        }
    }
    // The digest covers the exact bytes of the answers in this order of types and tags, so a
    // change in JSON formatting or in params() alters it just as a change in the data does.
    EXPECT_EQ(h, 6381638146333093836ULL);
}

TEST(SimGenerator, TimestampsAreRfc3339WithMilliseconds) {
    // The cases sit on edges: the epoch, 999 milliseconds that must not round up into the next
    // day, and 29 February in 2000, a leap year because it divides by 400.
    const std::pair<std::int64_t, std::string_view> cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1'738'311'300'123, "2025-01-31T08:15:00.123Z"},
        {1'709'251'199'999, "2024-02-29T23:59:59.999Z"},
        {951'782'400'000, "2000-02-29T00:00:00.000Z"},
        {4'102'444'799'999, "2099-12-31T23:59:59.999Z"},
    };
    for (const auto& [ms, text] : cases) EXPECT_EQ(format_rfc3339_ms(ms), text) << ms;
}

}  // namespace
}  // namespace brenvik::sim
