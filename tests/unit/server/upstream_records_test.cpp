/*
 * Feeds JSON text to json::read for the records of upstream answers, then checks the error of
 * rejected input, the values and defaults of accepted input, and the text json::to_json writes
 * back. client_record and series_entry build a valid object as text, which a case then spoils or
 * extends in one spot. The tests share these two builders and no state, so they can run in any
 * order. The last test covers the one type that is only written here, the series request.
 */
#include "common/json_reader.hpp"
#include "common/json_writer.hpp"
#include "server/upstream/records.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace brenvik {
namespace {

// A complete client record in the service's own member order, minus `drop`.
std::string client_record(std::string_view drop = "", std::string_view sequence = "7") {
    // Values are raw JSON text: strings bring their own quotes, and `sequence` can be replaced by
    // a value of the wrong kind, such as null. The counters run from 1 to 20 without a repeat, so
    // a value stored under the wrong name shows in the written text.
    const std::pair<std::string_view, std::string> members[] = {
        {"timestamp", "\"2026-01-01T00:00:00Z\""},
        {"event", "\"stats\""},
        {"tag", "\"lab_a\""},
        {"sequence", std::string(sequence)},
        {"uptime_ms", "1"}, {"sent", "2"}, {"received", "3"}, {"rtt_avg_ns", "4"}, {"rtt_min_ns", "5"},
        {"rtt_max_ns", "6"}, {"rtt_p50_ns", "7"}, {"rtt_p90_ns", "8"}, {"rtt_p95_ns", "9"}, {"rtt_p99_ns", "10"},
        {"lost", "11"}, {"reordered", "12"}, {"duplicated", "13"}, {"too_low", "14"}, {"too_high", "15"},
        {"send_error", "16"}, {"recv_error", "17"}, {"icmp_port_unreachable", "18"},
        {"icmp_host_unreachable", "19"}, {"icmp_network_unreachable", "20"},
    };
    std::string out = "{";
    for (const auto& [k, v] : members) {
        // The default empty `drop` equals no member name, so nothing is skipped.
        if (k == drop) continue;
        // `out` begins as the single character `{`, so a greater length means a member is already
        // there. Testing the length rather than the loop position keeps the commas right when the
        // first member is the dropped one.
        if (out.size() > 1) out += ',';
        out += '"';
        out += k;
        out += "\":";
        out += v;
    }
    return out + "}";
}

// A complete series entry without the optional `t0`, `timestamp` and `dt_ms`. `extra` is pasted in
// before the closing brace and must bring its own leading comma, as in `,"t0":5`; it can add a
// member or repeat one that is already there.
std::string series_entry(std::string_view extra = "", std::string_view drop = "") {
    const std::pair<std::string_view, std::string_view> members[] = {
        {"tag", "\"a\""}, {"cursor", "1"}, {"run", "\"0123456789abcdef\""}, {"reset", "false"},
        {"next", "\"a:2\""}, {"min_sequence", "0"}, {"max_sequence", "2"}, {"gap", "false"},
        {"truncated", "false"}, {"sequence", "[1,2]"}, {"restart", "[true,false]"},
    };
    std::string out = "{";
    for (const auto& [k, v] : members) {
        if (k == drop) continue;
        if (out.size() > 1) out += ',';
        out += '"';
        out += k;
        out += "\":";
        out += v;
    }
    return out + std::string(extra) + "}";
}

// Every answer record rejects what the reading rules reject; the message names the fault.
TEST(UpstreamRecords, RejectedAnswers) {
    using Reader = std::function<std::string(std::string_view)>;
    // std::type_identity carries a record type as an ordinary argument, from which the lambda
    // recovers T. The result hides T behind one signature, so a single table can mix record types.
    auto reader = [](auto tag) -> Reader {
        using T = typename decltype(tag)::type;
        return [](std::string_view text) {
            // Accepted input yields `ok`, which begins none of the expected messages, so a case
            // that is wrongly accepted fails.
            auto r = json::read<T>(text);
            return r ? std::string("ok") : r.error();
        };
    };
    const Reader tags = reader(std::type_identity<TagsResponse>{});
    const Reader latest = reader(std::type_identity<LatestResponse>{});
    const Reader server_latest = reader(std::type_identity<ServerLatestResponse>{});
    const Reader status = reader(std::type_identity<StatusEnvelope>{});
    const Reader series = reader(std::type_identity<SeriesResponse>{});

    // The members of a series answer other than `series`, for the cases whose fault lies inside an
    // entry.
    const std::string arrays = R"("fields":[],"missing":[],"busy":[],"failed":[])";
    struct Case {
        // Points at one of the readers above, which must outlive the table.
        const Reader* read;
        std::string input;
        std::string_view starts_with;
    };
    // Metadata may be null or absent, but once given it must be complete. 9223372036854775808 is
    // 2^63, one more than an i64 can hold. In the last case the second `restart` holds a null, yet
    // the error is the duplicate: a repeated name has to be caught before its value is read.
    const Case cases[] = {
        {&tags, R"({"tags":["a"],"type":"client"})", "missing field `count`"},
        {&tags, R"({"tags":["a",1],"type":"client","count":2})", "invalid type: integer `1`, expected a string"},
        {&tags, R"({"tags":[],"type":"client","count":0,"count":0})", "duplicate field `count`"},
        {&latest, R"({"metadata":null})", "missing field `records`"},
        {&latest, "{\"records\":[" + client_record("too_high") + "]}", "missing field `too_high`"},
        {&latest, "{\"records\":[" + client_record("", "-1") + "]}", "invalid value: integer `-1`, expected u64"},
        {&latest, "{\"records\":[" + client_record("", "1.5") + "]}", "invalid type: floating point `1.5`, expected u64"},
        {&latest, "{\"records\":[" + client_record("", "\"7\"") + "]}", "invalid type: string \"7\", expected u64"},
        {&latest, "{\"records\":[" + client_record("", "null") + "]}", "invalid type: null, expected u64"},
        {&latest, R"({"records":[],"metadata":{"capacity":1,"min_sequence":1,"max_sequence":2}})", "missing field `count`"},
        // A client record is not a server record.
        {&server_latest, "{\"records\":[" + client_record() + "]}", "missing field `packets_received`"},
        {&status, R"({"status":{"lost":true}})", "invalid type: boolean `true`, expected u64"},
        {&status, R"({"status":[]})", "invalid type: sequence, expected struct TagStatus"},
        {&status, R"({} {})", "trailing characters"},
        {&status, "", "EOF while parsing a value"},
        {&series, R"({"fields":[],"series":[],"missing":[],"failed":[]})", "missing field `busy`"},
        {&series, "{" + arrays + ",\"series\":[" + series_entry("", "restart") + "]}", "missing field `restart`"},
        {&series, "{" + arrays + ",\"series\":[" + series_entry(R"(,"t0":5)") + "]}", "invalid type: integer `5`, expected a string"},
        {&series, "{" + arrays + ",\"series\":[" + series_entry(R"(,"dt_ms":[9223372036854775808])") + "]}",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {&series, "{" + arrays + ",\"series\":[" + series_entry(R"(,"tag":"b")") + "]}", "duplicate field `tag`"},
        {&series, "{" + arrays + ",\"series\":[" + series_entry(R"(,"restart":[null])") + "]}", "duplicate field `restart`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        std::string got = (*c.read)(c.input);
        // Compares only as many characters as the case expects, so whatever the reader adds after
        // them is free to change; a failure prints the full message.
        EXPECT_EQ(got.substr(0, c.starts_with.size()), c.starts_with) << got;
    }
}

// Without `sequence` and the four percentiles the record is still accepted, and each of them is
// written as 0. The unknown member `more`, nested value included, is skipped.
TEST(UpstreamRecords, ClientRecordDefaultsAndSortedWriting) {
    std::string sparse = client_record("sequence");
    for (auto name : {"rtt_p50_ns", "rtt_p90_ns", "rtt_p95_ns", "rtt_p99_ns"}) {
        auto at = sparse.find(std::string("\"") + name);
        // Erases from the opening quote through the comma after the value, so `"rtt_p50_ns":7,`
        // goes as a whole and the text stays valid JSON. This needs another member to follow,
        // which `lost` does for the last percentile.
        sparse.erase(at, sparse.find(',', at) - at + 1);
    }
    auto r = json::read<LatestResponse>("{\"records\":[" + sparse + "],\"metadata\":null,\"more\":{\"x\":[1]}}");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r->metadata.has_value());
    EXPECT_EQ(json::to_json(r->records.at(0)),
              R"({"duplicated":13,"event":"stats","icmp_host_unreachable":19,"icmp_network_unreachable":20,)"
              R"("icmp_port_unreachable":18,"lost":11,"received":3,"recv_error":17,"reordered":12,"rtt_avg_ns":4,)"
              R"("rtt_max_ns":6,"rtt_min_ns":5,"rtt_p50_ns":0,"rtt_p90_ns":0,"rtt_p95_ns":0,"rtt_p99_ns":0,)"
              R"("send_error":16,"sent":2,"sequence":0,"tag":"lab_a","timestamp":"2026-01-01T00:00:00Z",)"
              R"("too_high":15,"too_low":14,"uptime_ms":1})");
}

TEST(UpstreamRecords, ServerRecordAndMetadata) {
    // The members come in an order unlike the sorted output, so they must be matched by name.
    // `sequence` is absent and is written as 0.
    auto r = json::read<ServerLatestResponse>(
        R"({"metadata":{"count":3,"max_sequence":18446744073709551615,"min_sequence":2,"capacity":9},)"
        R"("records":[{"send_error":6,"recv_error":5,"decode_error":4,"invalid_key":3,"packets_sent":2,)"
        R"("packets_received":1,"uptime_ms":0,"tag":"e","event":"x","timestamp":"t"}]})");
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(r->metadata.has_value());
    // 2^64 - 1, the largest u64: a detour through a signed integer or a double would not preserve
    // it.
    EXPECT_EQ(r->metadata->max_sequence, 18446744073709551615ULL);
    EXPECT_EQ(json::to_json(r->records.at(0)),
              R"({"decode_error":4,"event":"x","invalid_key":3,"packets_received":1,"packets_sent":2,)"
              R"("recv_error":5,"send_error":6,"sequence":0,"tag":"e","timestamp":"t","uptime_ms":0})");
}

// A null status and an empty object stay distinct: the first leaves the optional empty, the second
// fills it with a status whose counters default to 0.
TEST(UpstreamRecords, StatusPresenceStates) {
    auto null_status = json::read<StatusEnvelope>(R"({"status":null})");
    ASSERT_TRUE(null_status.ok());
    EXPECT_FALSE(null_status->status.has_value());
    auto empty_status = json::read<StatusEnvelope>(R"({"status":{}})");
    ASSERT_TRUE(empty_status.ok());
    ASSERT_TRUE(empty_status->status.has_value());
    EXPECT_EQ(empty_status->status->lost + empty_status->status->send_error, 0u);
}

TEST(UpstreamRecords, SeriesEntriesRoundTripWithColumnsAndPresence) {
    struct Case {
        std::string extra;
        std::string written_middle;  // what stands between "cursor":1, and "gap"
        std::string written_tail;    // what follows "tag":"a",
    };
    const Case cases[] = {
        // t0 absent, timestamp and dt_ms null: all three left out.
        {R"(,"timestamp":null,"dt_ms":null)", "", ""},
        {R"(,"t0":null,"dt_ms":[0,-5])", R"("dt_ms":[0,-5],)", ""},
        {R"(,"t0":"2026-01-01T00:00:00Z","timestamp":["a","b"])", "", R"("timestamp":["a","b"],)"},
        // Value columns keep their JSON values and merge into the sorted order.
        {R"(,"rtt_avg_ns":[1.25,2],"lost":[0,1],"a_first":{"z":1,"y":[true,null]})", "", ""},
    };
    const std::string arrays = R"("fields":["lost"],"missing":["m"],"busy":[],"failed":["f"])";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        auto r = json::read<SeriesResponse>("{\"series\":[" + series_entry(c.extra) + "]," + arrays + "}");
        ASSERT_TRUE(r.ok()) << r.error();
        std::string out = json::to_json(*r);
        // The expected head is exactly 60 characters long, so a change to `arrays` has to change
        // this count too.
        EXPECT_EQ(out.substr(0, 60), R"({"busy":[],"failed":["f"],"fields":["lost"],"missing":["m"],)");
        const Series& s = r->series.at(0);
        const bool t0_given = c.extra.find("\"t0\"") != std::string::npos;
        // `t0` has three states. The outer optional tells whether the member was given, the inner
        // one whether it held a value: `"t0":null` fills the outer, leaves the inner empty and is
        // written back as null, while an absent `t0` is not written. In the next check, && keeps
        // the outer optional from being dereferenced when the case has no `t0`.
        EXPECT_EQ(s.t0.has_value(), t0_given);
        EXPECT_EQ(out.find("\"t0\":null") != std::string::npos, t0_given && !s.t0->has_value());
        EXPECT_EQ(out.find("\"timestamp\"") != std::string::npos, s.timestamp.has_value());
        EXPECT_EQ(out.find("\"dt_ms\"") != std::string::npos, s.dt_ms.has_value());
        // `cursor`, `dt_ms` and `gap` are neighbours in sorted order, so this finds a misplaced
        // `dt_ms` as well as a wrong one.
        EXPECT_NE(out.find(R"("cursor":1,)" + c.written_middle + R"("gap":false,)"), std::string::npos) << out;
        // Reading the output again gives the same text: nothing is lost or reordered twice.
        auto again = json::read<SeriesResponse>(out);
        ASSERT_TRUE(again.ok()) << again.error();
        EXPECT_EQ(json::to_json(*again), out);
    }
    // Checks the last case once more as a whole entry: its columns take their sorted places among
    // the fixed members, and even inside `a_first` the input order z, y becomes y, z. The case is
    // picked by position, so one inserted before it would shift the index.
    auto cols = json::read<SeriesResponse>("{\"series\":[" + series_entry(cases[3].extra) + "]," + arrays + "}");
    ASSERT_TRUE(cols.ok());
    EXPECT_NE(json::to_json(*cols).find(
                  R"({"a_first":{"y":[true,null],"z":1},"cursor":1,"gap":false,"lost":[0,1],"max_sequence":2,)"
                  R"("min_sequence":0,"next":"a:2","reset":false,"restart":[true,false],"rtt_avg_ns":[1.25,2],)"
                  R"("run":"0123456789abcdef","sequence":[1,2],"tag":"a","truncated":false})"),
              std::string::npos);
}

// Unlike the answers, a request is not sorted: `type` comes before `after`. The optional members
// `limit` and `time` are set in turn, so each text shows one of them written and the other left
// out rather than written as null.
TEST(UpstreamRecords, SeriesRequestIsWrittenInMemberOrder) {
    SeriesRequest body{.type = "client", .after = {"a:1", "b:0123456789abcdef:2"}, .fields = {"lost", "x", "y"}};
    body.limit = 360;
    EXPECT_EQ(json::to_json(body),
              R"({"type":"client","after":["a:1","b:0123456789abcdef:2"],"fields":["lost","x","y"],"limit":360})");
    body.time = "rfc3339";
    body.limit.reset();
    EXPECT_EQ(json::to_json(body),
              R"({"type":"client","after":["a:1","b:0123456789abcdef:2"],"fields":["lost","x","y"],"time":"rfc3339"})");
}

}  // namespace
}  // namespace brenvik
