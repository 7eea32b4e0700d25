/*
 * Drives a panel load from planned request to installed buffer with no network: load_begin plans
 * the request and marks the panel as fetching, the test supplies its own HttpOutcome, and
 * load_finish installs the records or reports why it could not. One engine, a host that keeps log
 * lines and a surface that keeps drawn text are shared within a test, so returned steps, panel
 * state, log and drawing can be checked against each other. Records carry running counters and a
 * rate needs two of them, so n records become n - 1 points.
 */
#include "tests/unit/engine/test_support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brenvik::engine {
namespace {

using testing::fake_canvas;
using testing::FakeHost;
using testing::RecordingSurface;

// `count` client records 10 s apart with sequences from 100.
std::string client_body(int count, std::string_view extra = R"(,"seq_min":100,"seq_max":699,"global_seq_min":50,"global_seq_max":699)") {
    // `extra` is appended straight after the array, so it must be empty or start with a comma. Its
    // default does not follow `count`: client_body(10) holds sequences 100 to 109 yet still
    // reports seq_max 699. The two agree only at 600 records, where the last sequence is 100 +
    // 599.
    std::string s = R"({"records":[)";
    for (int i = 0; i < count; ++i) {
        if (i) s += ',';
        const int t = i * 10;
        char ts[32];
        std::snprintf(ts, sizeof ts, "2024-05-01T%02d:%02d:%02dZ", t / 3600, t / 60 % 60, t % 60);
        // `sent` grows by 10 every 10 s, a steady rate of one per second. The exact text matters
        // as well: ServerPanelsReadServerRecords expects a parse error at the column where the
        // first record closes, so a changed field or digit moves that number.
        s += R"({"timestamp":")" + std::string(ts) + R"(","sequence":)" + std::to_string(100 + i) +
             R"(,"rtt_avg_ns":1,"rtt_min_ns":1,"rtt_max_ns":1,"sent":)" + std::to_string(i * 10) +
             R"(,"received":0,"lost":0,"reordered":0,"duplicated":0})";
    }
    return s + "]" + std::string(extra) + "}";
}

// Passing std::nullopt as `type` models a missing header, which differs from an empty one:
// ContentTypeRule accepts the first, while the rejection table refuses the second.
HttpOutcome ok(std::string body, std::optional<std::string> type = "application/json") {
    HttpOutcome o;
    o.status = 200;
    o.content_type = std::move(type);
    o.body = std::move(body);
    return o;
}

class Load : public ::testing::Test {
protected:
    // Must stay above `engine`: members are initialised in declaration order, and the engine's
    // constructor is handed this host.
    FakeHost host;
    Engine engine{host};
    std::shared_ptr<RecordingSurface> surface = std::make_shared<RecordingSurface>();

    // The tag holds a space, a slash and a two-byte UTF-8 letter, so the expected paths show each
    // of them percent-encoded.
    void SetUp() override { ASSERT_TRUE(engine.register_panel("panel_1", fake_canvas(surface), "client", "a b/\xC3\xBC")); }
    // Looks the panel up again on each call, so it also finds one re-registered under the same id.
    // Call it only while panel_1 is registered.
    const Panel& panel() { return *engine.find_panel("panel_1"); }

    // One whole Initial load. It fits a panel that has no data yet, because a loaded one answers
    // Done at the begin step and the first expectation fails.
    LoadStep run(const HttpOutcome& outcome) {
        LoadStep begin = engine.load_begin("panel_1", LoadMode::Initial);
        EXPECT_EQ(begin.kind, StepKind::Fetch);
        // gtest's ASSERT macros need a function returning void, so this return does their job and
        // keeps load_finish from running without a planned fetch.
        if (begin.kind != StepKind::Fetch) return begin;
        EXPECT_TRUE(panel().fetching);
        return engine.load_finish("panel_1", LoadMode::Initial, begin.type, outcome);
    }
};

TEST_F(Load, BeginPlansTheRequestAndShowsFetching) {
    host.lines.clear();
    const LoadStep step = engine.load_begin("panel_1", LoadMode::Initial);
    EXPECT_EQ(step.kind, StepKind::Fetch);
    EXPECT_EQ(step.text, "/api/data?tag=a%20b%2F%C3%BC&type=client&limit=600");
    EXPECT_EQ(host.last(), "[brenvik-wasm] panel 'panel_1' initial load: /api/data?tag=a%20b%2F%C3%BC&type=client&limit=600");
    EXPECT_TRUE(panel().fetching);
    // The count starts before registration, so exactly one frame means that registering and
    // beginning the load drew once between them.
    EXPECT_EQ(surface->frames, 1) << "redrawn at once (an empty buffer draws the bare background)";

    // The first request is still unanswered here; a second begin is not refused and plans the same
    // path.
    EXPECT_EQ(engine.load_begin("panel_1", LoadMode::Resync).text, "/api/data?tag=a%20b%2F%C3%BC&type=client&limit=600");
    // Compares positions: the mode's wording has to follow directly after the panel prefix, not
    // merely occur somewhere in the line.
    EXPECT_EQ(host.last().find("resync reload: "), std::string("[brenvik-wasm] panel 'panel_1' ").size());
}

TEST_F(Load, InstallsSixHundredRecords) {
    EXPECT_EQ(run(ok(client_body(600))).kind, StepKind::Done);
    const Panel& p = panel();
    EXPECT_EQ(p.buffer.size(), 599u);
    // The first point is sequence 101, since record 100 serves only as the baseline. Index 299 is
    // therefore sequence 400, and indexes 299 to 598 are the newest 300 points.
    EXPECT_EQ(p.viewport_seq_start, p.buffer.sequence[299]);
    EXPECT_EQ(p.seq_min, 100u);
    EXPECT_EQ(p.seq_max, 699u);
    EXPECT_EQ(p.global_seq_min, 50u);
    EXPECT_EQ(p.global_seq_max, 699u);
    EXPECT_TRUE(p.at_live);
    EXPECT_FALSE(p.at_oldest) << "older records exist upstream";
    EXPECT_FALSE(p.fetching);
    ASSERT_TRUE(p.oldest_boundary && p.newest_boundary);
    // Boundaries keep the raw end records, so the oldest is 100 although the first point in the
    // buffer is 101.
    EXPECT_EQ(std::get<ClientGraphPoint>(*p.oldest_boundary).sequence, 100u);
    EXPECT_EQ(std::get<ClientGraphPoint>(*p.newest_boundary).sequence, 699u);
    EXPECT_EQ(host.lines.back().text, "[brenvik-wasm] panel 'panel_1' received 600 client records");
    EXPECT_NE(surface->text("599 records \xC2\xB7 poll 10 s"), nullptr)
        << "a view from point 299 spanning 300 reaches the live edge";
}

TEST_F(Load, ShortAnswersStartTheViewAtTheFirstPoint) {
    // The metadata leaves out both maxima. With 149 points, fewer than a 300-point view, the start
    // falls back to the first point, 101, and at_oldest holds because seq_min equals
    // global_seq_min.
    ASSERT_EQ(run(ok(client_body(150, R"(,"seq_min":100,"global_seq_min":100)"))).kind, StepKind::Done);
    EXPECT_EQ(panel().buffer.size(), 149u);
    EXPECT_EQ(panel().viewport_seq_start, 101u);
    EXPECT_FALSE(panel().seq_max.has_value());
    EXPECT_FALSE(panel().at_live) << "unknown maxima never mean live";
    EXPECT_TRUE(panel().at_oldest);
}

TEST_F(Load, AtOldestIsNeverLoweredByALoad) {
    ASSERT_EQ(run(ok(client_body(10, R"(,"seq_min":100,"global_seq_min":100)"))).kind, StepKind::Done);
    ASSERT_TRUE(panel().at_oldest);
    ASSERT_EQ(engine.load_begin("panel_1", LoadMode::Resync).kind, StepKind::Fetch);
    // Taken alone, this answer would give at_oldest false, as its seq_min of 100 lies above
    // global_seq_min 50. The 50 checked below proves that the answer was installed and the flag
    // kept regardless.
    ASSERT_EQ(engine.load_finish("panel_1", LoadMode::Resync, TagType::Client, ok(client_body(10))).kind, StepKind::Done);
    EXPECT_TRUE(panel().at_oldest);
    EXPECT_EQ(panel().global_seq_min, 50u);
}

TEST_F(Load, ALoadedPanelSkipsTheInitialLoad) {
    ASSERT_EQ(run(ok(client_body(3))).kind, StepKind::Done);
    host.lines.clear();
    const int frames = surface->frames;
    // Done at the begin step means nothing to fetch: no log line, no frame and no fetching flag
    // that a finish would have to clear.
    EXPECT_EQ(engine.load_begin("panel_1", LoadMode::Initial).kind, StepKind::Done);
    EXPECT_TRUE(host.lines.empty());
    EXPECT_EQ(surface->frames, frames);
    EXPECT_FALSE(panel().fetching);
}

TEST_F(Load, EveryRejectionLeavesTheStateButClearsFetching) {
    ASSERT_EQ(run(ok(client_body(5))).kind, StepKind::Done);
    const RateBuffer before = panel().buffer;
    ASSERT_EQ(engine.load_begin("panel_1", LoadMode::Resync).kind, StepKind::Fetch);
    EXPECT_NE(surface->text("[4 records, fetching...]"), nullptr);
    // Starts from a valid 600-record answer and spoils one part of it, so a case accepted by
    // mistake would replace the 4 points with 599 and be noticed.
    auto outcome = [](auto edit) {
        HttpOutcome o = ok(client_body(600));
        edit(o);
        return o;
    };
    struct Case {
        HttpOutcome outcome;
        std::string message;
    };
    // Several cases pin the order of checks. A transport error wins although status and body are
    // good, and 503 with text/html reports the status, not the type. 199 and 300 sit just outside
    // the accepted 2xx range. For `{"records":[{}]}` the column is 14 because a missing field is
    // detected at the record's closing brace.
    const Case cases[] = {
        {outcome([](HttpOutcome& o) { o.transport_error = "TypeError: Failed to fetch"; }),
         "fetch failed: TypeError: Failed to fetch"},
        {outcome([](HttpOutcome& o) { o.status = 503; o.content_type = "text/html"; }), "server returned HTTP 503"},
        {outcome([](HttpOutcome& o) { o.status = 199; }), "server returned HTTP 199"},
        {outcome([](HttpOutcome& o) { o.status = 300; }), "server returned HTTP 300"},
        {outcome([](HttpOutcome& o) { o.content_type = "text/html"; }),
         "unexpected content type 'text/html', expected application/json"},
        {outcome([](HttpOutcome& o) { o.content_type = "application/jso"; }),
         "unexpected content type 'application/jso', expected application/json"},
        {outcome([](HttpOutcome& o) { o.content_type = "Application/JSON"; }),
         "unexpected content type 'Application/JSON', expected application/json"},
        {outcome([](HttpOutcome& o) { o.content_type = ""; }), "unexpected content type '', expected application/json"},
        {outcome([](HttpOutcome& o) { o.read_error = "AbortError"; }), "read response failed: AbortError"},
        {outcome([](HttpOutcome& o) { o.body = "<html>"; }), "JSON parse error: expected value at line 1 column 1"},
        {outcome([](HttpOutcome& o) { o.body = R"({"records":[{}]})"; }),
         "JSON parse error: missing field `timestamp` at line 1 column 14"},
        {outcome([](HttpOutcome& o) { o.body = R"({"records":[]})"; }), "no data available for this tag"},
        {outcome([](HttpOutcome& o) { o.body = client_body(1); }),
         "insufficient data to compute rates (need at least 2 records)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Resync is needed because the panel is already loaded. Beginning anew for each case sets
        // the fetching flag again, so the check that it was cleared means something every time.
        ASSERT_EQ(engine.load_begin("panel_1", LoadMode::Resync).kind, StepKind::Fetch);
        const LoadStep step = engine.load_finish("panel_1", LoadMode::Resync, TagType::Client, c.outcome);
        EXPECT_EQ(step.kind, StepKind::Failed);
        EXPECT_EQ(step.text, c.message);
        EXPECT_FALSE(panel().fetching);
        EXPECT_EQ(panel().buffer.sequence, before.sequence);
        EXPECT_NE(surface->text("4 records \xC2\xB7 poll 10 s"), nullptr) << "redrawn without the fetching line";
    }
}

TEST_F(Load, ContentTypeRule) {
    // Accepted types are matched as a case-sensitive prefix, which is why a charset suffix and
    // even `application/jsonx` pass while `application/jso` does not.
    for (std::optional<std::string> type :
         {std::optional<std::string>{}, std::optional<std::string>{"application/json; charset=utf-8"},
          std::optional<std::string>{"application/jsonx"}}) {
        SCOPED_TRACE(type.value_or("(none)"));
        EXPECT_EQ(engine.load_begin("panel_1", LoadMode::Resync).kind, StepKind::Fetch);
        EXPECT_EQ(engine.load_finish("panel_1", LoadMode::Resync, TagType::Client, ok(client_body(2), type)).kind,
                  StepKind::Done);
    }
}

TEST_F(Load, ServerPanelsReadServerRecords) {
    ASSERT_TRUE(engine.register_panel("s", fake_canvas(surface), "server", "srv"));
    const LoadStep begin = engine.load_begin("s", LoadMode::Initial);
    EXPECT_EQ(begin.text, "/api/data?tag=srv&type=server&limit=600");
    EXPECT_EQ(begin.type, TagType::Server);
    const std::string body =
        R"({"records":[{"timestamp":"2024-05-01T00:00:00Z","sequence":1,"packets_received":0,"packets_sent":0,"invalid_key":0,"decode_error":0,"recv_error":0,"send_error":0},)"
        R"({"timestamp":"2024-05-01T00:00:04Z","sequence":2,"packets_received":8,"packets_sent":4,"invalid_key":0,"decode_error":0,"recv_error":0,"send_error":0}]})";
    EXPECT_EQ(engine.load_finish("s", LoadMode::Initial, begin.type, ok(body)).kind, StepKind::Done);
    EXPECT_EQ(host.last(), "[brenvik-wasm] panel 's' received 2 server records");
    const Panel& p = *engine.find_panel("s");
    EXPECT_EQ(p.buffer.kind, TagType::Server);
    // 8 packets received over the 4 s between the two records give 2.0 per second.
    EXPECT_EQ(p.buffer.values[0][0], 2.0);
    EXPECT_TRUE(std::holds_alternative<ServerGraphPoint>(*p.newest_boundary));
    // Client records are not server records.
    ASSERT_EQ(engine.load_begin("s", LoadMode::Resync).kind, StepKind::Fetch);
    // Column 168 is the closing brace of the first client record: 12 characters open the document
    // and the record takes 156. Its client-only fields are passed over, and the failure comes when
    // the record ends without packets_received.
    EXPECT_EQ(engine.load_finish("s", LoadMode::Resync, TagType::Server, ok(client_body(3))).text,
              "JSON parse error: missing field `packets_received` at line 1 column 168");
}

TEST_F(Load, APanelRemovedInFlightIsReported) {
    ASSERT_EQ(engine.load_begin("panel_1", LoadMode::Initial).kind, StepKind::Fetch);
    ASSERT_TRUE(engine.unregister_panel("panel_1"));
    // The answer itself is valid, so the failure can come only from the panel lookup at finish
    // time.
    const LoadStep step = engine.load_finish("panel_1", LoadMode::Initial, TagType::Client, ok(client_body(600)));
    EXPECT_EQ(step.kind, StepKind::Failed);
    EXPECT_EQ(step.text, "panel 'panel_1' not found");
    const LoadStep unknown = engine.load_begin("'); alert(1) //\n", LoadMode::Initial);
    EXPECT_EQ(unknown.kind, StepKind::Failed);
    // The id appears in the message exactly as passed in, quote and line break included.
    EXPECT_EQ(unknown.text, "panel ''); alert(1) //\n' not found");
}

TEST_F(Load, AnInstallReReadsThePanel) {
    // A panel re-registered under the same id while the request was out gets the answer.
    ASSERT_EQ(engine.load_begin("panel_1", LoadMode::Initial).kind, StepKind::Fetch);
    ASSERT_TRUE(engine.unregister_panel("panel_1"));
    auto other = std::make_shared<RecordingSurface>();
    ASSERT_TRUE(engine.register_panel("panel_1", fake_canvas(other), "client", "other"));
    // load_finish finds its target by id alone. The new panel never began a load, yet it takes the
    // 4 records as 3 points, and its single frame comes from this call.
    EXPECT_EQ(engine.load_finish("panel_1", LoadMode::Initial, TagType::Client, ok(client_body(4))).kind, StepKind::Done);
    EXPECT_EQ(panel().buffer.size(), 3u);
    EXPECT_EQ(other->frames, 1);
}

}  // namespace
}  // namespace brenvik::engine
