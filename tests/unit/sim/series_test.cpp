// The simulator's series answers: cursor reading, which rows a cursor selects and with
// which flags, value columns that are increments of the running totals, and refusals.

#include "sim/series.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace brenvik::sim {
namespace {

// Passed both as the generator's start_ms and to every series_json call, so the answers do not
// depend on the real clock.
constexpr std::int64_t START_MS = 1'738'311'300'000;

// A cursor is read as tag:sequence or tag:run:sequence. The accepted rows pin the parts it is
// split into, and the refused ones need only an error that quotes the text.
TEST(SimSeries, CursorForms) {
    struct Case {
        std::string_view text;
        bool ok;
        std::string_view tag;
        std::optional<std::string> run;
        std::uint64_t seq;
    };
    // The edges sit in pairs: one plus sign is read and two are refused, the largest 64-bit number
    // is read and the next one is refused rather than wrapped, and a run of sixteen hex digits is
    // read in lower case but refused in upper case.
    const Case cases[] = {
        {"edge-fra-01:42", true, "edge-fra-01", std::nullopt, 42},
        {"edge-fra-01:+42", true, "edge-fra-01", std::nullopt, 42},
        {"a_b:0123456789abcdef:18446744073709551615", true, "a_b", "0123456789abcdef", UINT64_MAX},
        {"a:18446744073709551616", false, "", std::nullopt, 0},
        {"a:-5", false, "", std::nullopt, 0},
        {"a:", false, "", std::nullopt, 0},
        {"a:++5", false, "", std::nullopt, 0},
        {"a::5", false, "", std::nullopt, 0},
        {"a:0123456789ABCDEF:5", false, "", std::nullopt, 0},
        {"a:1:2:3", false, "", std::nullopt, 0},
        {"noseparator", false, "", std::nullopt, 0},
        {"bad tag:5", false, "", std::nullopt, 0},
        {":5", false, "", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_cursor(c.text);
        // Has to stop the test on a mismatch, because the lines below read either the error or the
        // value, and only one of them exists.
        ASSERT_EQ(parsed.ok(), c.ok);
        if (!c.ok) {
            EXPECT_NE(parsed.error().find(c.text), std::string::npos);  // the message names the cursor
            continue;
        }
        EXPECT_EQ(parsed->tag, c.tag);
        EXPECT_EQ(parsed->run, c.run);
        EXPECT_EQ(parsed->sequence, c.seq);
    }
}

TEST(SimSeries, RowSelectionAndFlags) {
    // The window is inclusive at both ends: 1000 to 1999 is 1000 rows.
    const Window w{.min_seq = 1000, .max_seq = 1999, .count = 1000};
    struct Case {
        std::string_view name;
        std::uint64_t cursor;
        bool run_current;
        std::uint64_t run_start;
        std::uint64_t limit;
        SeriesRows want;
    };
    // Rows start just after the cursor and next is the last row handed out: cursor 1500 with limit
    // 10 gives 1501 to 1510, so next is 1510. Cursor 999 wants row 1000, which is still there;
    // cursor 10 wants row 11, which is gone, so gap is set. For a cursor of another run the
    // sequence is ignored and rows start at the later of run_start and min_seq, with reset set and
    // gap left unset even when the run's first rows are gone.
    const Case cases[] = {
        {"follows from the cursor", 1990, true, 500, 360, {.first = 1991, .count = 9, .next = 1999}},
        {"caught up", 1999, true, 500, 360, {.next = 1999}},
        {"cursor ahead of the newest", 2500, true, 500, 360, {.next = 2500}},
        {"more than the limit", 1500, true, 500, 10, {.first = 1501, .count = 10, .next = 1510, .truncated = true}},
        {"just before the oldest is no gap", 999, true, 500, 5, {.first = 1000, .count = 5, .next = 1004, .truncated = true}},
        {"older than that is a gap", 10, true, 500, 5,
         {.first = 1000, .count = 5, .next = 1004, .gap = true, .truncated = true}},
        {"another run restarts at the current run", 1990, false, 1800, 500,
         {.first = 1800, .count = 200, .next = 1999, .reset = true}},
        {"a run older than the history restarts at the oldest", 1990, false, 700, 360,
         {.first = 1000, .count = 360, .next = 1359, .reset = true, .truncated = true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cursor carries no run here, since whether its run is the current one is handed in
        // separately as run_current.
        SeriesRows got = select_rows(w, Cursor{.tag = "t", .sequence = c.cursor}, c.run_current, c.run_start, c.limit);
        EXPECT_EQ(got.first, c.want.first);
        EXPECT_EQ(got.count, c.want.count);
        EXPECT_EQ(got.next, c.want.next);
        EXPECT_EQ(got.reset, c.want.reset);
        EXPECT_EQ(got.gap, c.want.gap);
        EXPECT_EQ(got.truncated, c.want.truncated);
    }
}

// GoogleTest builds a new fixture for each test, so faults set in one test do not reach another.
class SimSeriesAnswer : public ::testing::Test {
protected:
    // With 3600 rows of history, a cursor 3000 rows behind the newest still falls inside it, and a
    // later test derives the oldest row from the same figure.
    Generator gen{GeneratorParams{.seed = 3, .servers = 8, .clients = 30, .interval_ms = 1000, .history = 3600,
                                  .backfill = 3600, .start_ms = START_MS}};

    // Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value. A
    // refused request therefore gives an empty object, and the caller's next at() throws and ends
    // the test.
    boost::json::object ask(const std::string& body) {
        auto answer = series_json(gen, body, START_MS, faults);
        EXPECT_TRUE(answer.ok()) << (answer.ok() ? "" : answer.error());
        return answer.ok() ? boost::json::parse(*answer).as_object() : boost::json::object{};
    }
    // Read on each request, so a test must fill it in before it calls ask.
    SeriesFaults faults;
};

// Rebuilding the running totals from the increments of every row gives the records'
// totals, across restarts: the columns are increments, restarts count from zero.
TEST_F(SimSeriesAnswer, IncrementsRebuildTheRunningTotals) {
    std::size_t restarts_seen = 0;
    for (const TagModel& tag : gen.tags(StatType::Client)) {
        SCOPED_TRACE(tag.name);
        // The request names no limit and gets 360 rows, from + 1 to from + 360. That leaves 2640
        // newer rows unsent, which is why truncated must be true.
        const std::uint64_t from = tag.seq0 - 3000;
        auto answer = ask(R"({"type":"client","after":[")" + tag.name + ":" + std::to_string(from) +
                          R"("],"fields":["sent","lost","reordered","rtt_p99_ns","sent"]})");
        ASSERT_EQ(answer.at("series").as_array().size(), 1u);
        const auto& entry = answer.at("series").as_array()[0].as_object();
        const auto& seqs = entry.at("sequence").as_array();
        ASSERT_EQ(seqs.size(), 360u);
        EXPECT_TRUE(entry.at("truncated").as_bool());
        // The cursor was sent without a run but next comes back with one: the run that the last
        // row sent belongs to, which may differ from the run at the start of the page if a restart
        // lies between.
        EXPECT_EQ(entry.at("next").as_string(),
                  tag.name + ":" + gen.run_id(tag, gen.run_start(tag, from + 360)) + ":" + std::to_string(from + 360));
        // The request names "sent" twice; the repeat is dropped and the order of first mention is
        // kept.
        EXPECT_EQ(answer.at("fields"), (boost::json::array{"sent", "lost", "reordered", "rtt_p99_ns"}));
        // This is the record at the cursor itself, which is not in the answer. Its totals are the
        // base that the first increment is added to.
        Record expected = gen.record(tag, from);
        std::array<std::uint64_t, 3> totals{expected.totals[client_counter::sent],
                                            expected.totals[client_counter::lost],
                                            expected.totals[client_counter::reordered]};
        const char* names[] = {"sent", "lost", "reordered"};
        const std::size_t index[] = {client_counter::sent, client_counter::lost, client_counter::reordered};
        for (std::size_t i = 0; i < seqs.size(); ++i) {
            // Advancing comes before comparing, because row 0 of the answer is the record after
            // the cursor.
            gen.advance(tag, expected);
            ASSERT_EQ(seqs[i].to_number<std::uint64_t>(), expected.sequence);
            const bool restart = entry.at("restart").as_array()[i].as_bool();
            ASSERT_EQ(restart, expected.restart());
            restarts_seen += restart;
            for (std::size_t c = 0; c < 3; ++c) {
                auto v = entry.at(names[c]).as_array()[i].to_number<std::uint64_t>();
                // A restart row replaces the sum instead of adding to it: from a total of 500,
                // values of 20, then 7 on a restart, then 4 give 520, 7 and 11.
                totals[c] = restart ? v : totals[c] + v;
                // Fatal, because one wrong increment would put every later total of the run off as
                // well.
                ASSERT_EQ(totals[c], expected.totals[index[c]]) << names[c] << " row " << i;
            }
            // The percentile belongs to its own row, so it is compared directly and not summed.
            EXPECT_EQ(entry.at("rtt_p99_ns").as_array()[i].to_number<std::uint64_t>(), expected.rtt_ns[6]);
            EXPECT_EQ(entry.at("timestamp").as_array()[i].as_string(), format_rfc3339_ms(expected.time_ms));
        }
    }
    // Without a restart among the rows read, the branch that counts from zero would pass untested.
    EXPECT_GT(restarts_seen, 0u);
}

TEST_F(SimSeriesAnswer, ListsAndFlagsPerCursor) {
    faults.busy = {"lab_client_002"};
    faults.failed = {"lab_client_003"};
    // The series entry read below relies on this tag not being one of the two names given faults
    // above.
    const TagModel& tag = gen.tags(StatType::Client)[0];
    const std::uint64_t newest = tag.seq0;
    const std::string run = gen.run_id(tag, gen.run_start(tag, newest));
    // One request mixes four outcomes: an unknown tag, a busy one, a failed one and a good one.
    // The good cursor names the newest row's run and sits two rows back, so two rows come back,
    // fewer than the limit of 5.
    auto answer = ask(R"({"type":"client","after":["nobody:1","lab_client_002:1","lab_client_003:1",")" + tag.name +
                      ":" + run + ":" + std::to_string(newest - 2) +
                      R"("],"fields":["lost","bogus","tag"],"time":"offset","limit":5})");
    EXPECT_EQ(answer.at("missing"), (boost::json::array{"nobody"}));
    EXPECT_EQ(answer.at("busy"), (boost::json::array{"lab_client_002"}));
    EXPECT_EQ(answer.at("failed"), (boost::json::array{"lab_client_003"}));
    const auto& entry = answer.at("series").as_array().at(0).as_object();
    EXPECT_EQ(entry.at("sequence"), (boost::json::array{newest - 1, newest}));
    EXPECT_EQ(entry.at("bogus"), (boost::json::array{nullptr, nullptr}));  // unknown fields are null
    EXPECT_EQ(entry.at("tag").as_string(), tag.name);                                   // not a value column
    EXPECT_FALSE(entry.contains("timestamp"));
    // With offset time, t0 holds the first row's time and dt_ms each row's distance from it, so
    // the first offset is 0 and the timestamp column is absent.
    EXPECT_EQ(entry.at("t0").as_string(), format_rfc3339_ms(gen.time_ms(tag, newest - 1)));
    EXPECT_EQ(entry.at("dt_ms"),
              (boost::json::array{0, gen.time_ms(tag, newest) - gen.time_ms(tag, newest - 1)}));
    EXPECT_FALSE(entry.at("reset").as_bool());
    EXPECT_FALSE(entry.at("gap").as_bool());
    EXPECT_EQ(entry.at("run").as_string(), run);

    // The same position under a run the tag is not in: a reset from the current run's start.
    auto stale = ask(R"({"type":"client","after":[")" + tag.name + ":0000000000000000:" +
                     std::to_string(newest - 2) + R"("],"fields":["lost"],"limit":1})");
    const auto& reset = stale.at("series").as_array().at(0).as_object();
    EXPECT_TRUE(reset.at("reset").as_bool());
    // The old position is ignored. The 3600 rows kept end at newest, so the oldest is newest -
    // 3599, and the reset starts there if the run began earlier. The limit of 1 leaves just that
    // first row.
    EXPECT_EQ(reset.at("sequence"), (boost::json::array{std::max(gen.run_start(tag, newest), newest - 3599)}));
}

TEST_F(SimSeriesAnswer, BadBodiesAreRefusedWithAReason) {
    // Builds 65 different tags, t0 to t64, so the body is refused for their number and not for a
    // duplicate.
    std::string many = R"({"type":"client","after":[)";
    for (int i = 0; i < 65; ++i) many.append(i ? ",\"t" : "\"t").append(std::to_string(i)).append(":1\"");
    many += R"(],"fields":["sent"]})";
    // Duplicates are judged by tag alone, so "a:1" and "a:ffffffffffffffff:2" clash. A limit of 0
    // or 361 is reported with its value, while -1 is refused as an invalid body. Type and field
    // names are case-sensitive.
    const std::pair<std::string, std::string_view> cases[] = {
        {"", "invalid series request body"},
        {"[1]", "invalid series request body"},
        {R"({"after":["a:1"],"fields":["sent"]})", "missing field `type`"},
        {R"({"type":"client","after":["a:1"],"fields":["sent"],"extra":1})", "extra"},
        {R"({"type":"Client","after":["a:1"],"fields":["sent"]})", "invalid type 'Client'"},
        {R"({"type":"client","after":[],"fields":["sent"]})", "got 0"},
        {many, "got 65"},
        {R"({"type":"client","after":["a:1","a:ffffffffffffffff:2"],"fields":["sent"]})", "duplicate tag in after: 'a'"},
        {R"({"type":"client","after":["a:x"],"fields":["sent"]})", "'a:x'"},
        {R"({"type":"client","after":["a:1"],"fields":[]})", "fields must contain 1-32 names, got 0"},
        {R"({"type":"client","after":["a:1"],"fields":["Sent"]})", "invalid field name 'Sent'"},
        {R"({"type":"client","after":["a:1"],"fields":["sent"],"time":"unix"})", "invalid time 'unix'"},
        {R"({"type":"client","after":["a:1"],"fields":["sent"],"limit":0})", "got 0"},
        {R"({"type":"client","after":["a:1"],"fields":["sent"],"limit":361})", "got 361"},
        {R"({"type":"client","after":["a:1"],"fields":["sent"],"limit":-1})", "invalid series request body"},
    };
    for (const auto& [body, reason] : cases) {
        SCOPED_TRACE(body);
        auto answer = series_json(gen, body, START_MS, faults);
        ASSERT_FALSE(answer.ok());
        EXPECT_NE(answer.error().find(reason), std::string::npos) << answer.error();
    }
}

}  // namespace
}  // namespace brenvik::sim
