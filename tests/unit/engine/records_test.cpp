/*
 * Checks how record text and counters become chart data: timestamps turn into epoch seconds, tags
 * into percent-encoded text, JSON responses into typed records or an exact error, and cumulative
 * counters into per-second rates. One timestamp table is read three ways, through parse_timestamp,
 * a reused TimestampReader and read_column, and the results have to agree. The rate tests pass
 * short hand-made record lists to to_rates and index its values by attribute number first and
 * output row second, so values[7][0] is the sent rate of the first point.
 */
#include "engine/core/records.hpp"

#include "common/json_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace brenvik::engine {
namespace {

TEST(Timestamp, ParsesByFixedPositions) {
    struct Case {
        std::string_view text;
        std::optional<double> seconds;
    };
    // Most expected values are offsets from the noon row, 1714564800. February 30th runs on from
    // the 29th to day 19783 since the epoch, and 19783 * 86400 is 1709251200. The year "+024"
    // reads as 24, exactly 2000 years earlier, which is five 400-year eras or 730485 whole days,
    // so the mean year of 365.2425 days gives an exact answer.
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", 0.0},
        {"2024-05-01T12:00:00Z", 1714564800.0},
        {"2024-05-01T12:00:10.5+02:00", 1714564810.5},  // zone ignored
        {"2024-05-01 12:00:10", 1714564810.0},          // separators not examined
        {"2024-05-01T12:00:10.", 1714564810.0},         // no digit after the point
        {"2024-05-01T12:00:10.Z", 1714564810.0},
        {"2024-05-01T12:00:10.123456789123Z", 1714564810.123456789},  // nine digits at most
        {"2024-05-01T12:00:+5Z", 1714564805.0},                 // a sign in a field, within the minute before
        {"2024-05-01T12:00:59.5Z", 1714564859.5},
        {"2024-05-01T23:59:01.250Z", 1714607941.25},
        {"2024-05-01T23:59:59.999Z", 1714607999.999},
        {"2024-05-01T23:59:59.9995", 1714607999.9995},         // a fourth digit, in the same minute
        {"2024-05-01T23:59:5x.999Z", std::nullopt},
        {"2024-05-01T23:59:5:.999Z", std::nullopt},     // ':' and '/' border the digits
        {"2024-05-01T2/:59:59.999Z", std::nullopt},
        {"2024-05-01T23:59:59.9:9Z", 1714607999.9},
        {"2024-05-01T23:59:59.99/Z", 1714607999.99},
        {"2024-05-02T00:00:00Z", 1714608000.0},
        {"2024-05-01T12:00:10,5", 1714564810.0},        // only '.' starts a fraction
        {"1969-12-31T23:59:59Z", -1.0},
        {"1600-03-01T00:00:00Z", -11670912000.0},       // before the epoch, 400-year eras
        {"2024-02-30T00:00:00Z", 1709251200.0},         // day not range-checked: March 1st
        {"+024-05-01T12:00:00Z", 1714564800.0 - 2000.0 * 365.2425 * 86400.0},
        {"2024-05-01T12:00:0", std::nullopt},           // too short for the seconds
        {"2024-05-01T12:0a:00", std::nullopt},
        {"2024-+5-01T12:00:00", 1714564800.0},          // a leading '+' on any field
        {"2024-05-01T12:00:-1", std::nullopt},
        {"", std::nullopt},
        {"garbage text here!!", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = parse_timestamp(c.text);
        // A mismatch ends the test here, so `*got` below is read only when it holds a value.
        ASSERT_EQ(got.has_value(), c.seconds.has_value());
        if (c.seconds) {
            // Doubles near 1.7e9 lie about 2.4e-7 apart, so a tolerance much finer than 1e-6 would
            // test rounding instead of parsing.
            EXPECT_NEAR(*got, *c.seconds, 1e-6);
        }
    }
    // One reader over the table, twice, in order: the date and minute it keeps from one
    // row never change the answer for the next.
    TimestampReader reader;
    // The second round begins with the state left by the last, unparsable row, a transition the
    // first round does not contain.
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.text);
            // Exact comparison of optionals: two empty results are equal, and two values must
            // match to the last bit, so a kept date or minute may not add rounding of its own.
            EXPECT_EQ(reader(c.text), parse_timestamp(c.text));
        }
    }
    // A whole column at once, from a row within it: NaN where a text does not parse.
    json::TextColumn column;
    for (const auto& c : cases) column.push_back(c.text);
    // A start other than 0 tells the two indexes apart: the text is read at first + i, while the
    // result is written at i.
    const std::size_t first = 2;
    std::vector<double> seconds(column.size() - first);
    TimestampReader().read_column(column, first, seconds.size(), seconds.data());
    for (std::size_t i = 0; i < seconds.size(); ++i) {
        SCOPED_TRACE(column[first + i]);
        const std::optional<double> expected = parse_timestamp(column[first + i]);
        if (expected) {
            EXPECT_EQ(seconds[i], *expected);
        } else {
            // NaN compares unequal even to itself, so this row needs isnan instead of EXPECT_EQ.
            EXPECT_TRUE(std::isnan(seconds[i]));
        }
    }
}

// With the +02:00 applied, the second text would mean 10:00:10.5 UTC and the difference would be
// -7189.5. Both times and 10.5 are exact in binary, which allows EXPECT_EQ.
TEST(Timestamp, HalfSecondApartAcrossZones) {
    const double a = *parse_timestamp("2024-05-01T12:00:00Z");
    const double b = *parse_timestamp("2024-05-01T12:00:10.5+02:00");
    EXPECT_EQ(b - a, 10.5);
}

// Letters, digits, '_' and '-' pass through. The '.' and '~', which RFC 3986 also leaves
// unescaped, are encoded here. Escaping works byte by byte, so a two-byte UTF-8 character becomes
// two escapes.
TEST(TagEncoding, KeepsOnlyTheUnreservedSet) {
    EXPECT_EQ(encode_tag("a b/\xC3\xBC"), "a%20b%2F%C3%BC");
    EXPECT_EQ(encode_tag("Probe_01-x"), "Probe_01-x");
    EXPECT_EQ(encode_tag("a.b~c:d%"), "a%2Eb%7Ec%3Ad%25");
    // The explicit length is needed because the text starts with a NUL byte, where a plain C
    // string would end.
    EXPECT_EQ(encode_tag(std::string_view("\0\xff&=", 4)), "%00%FF%26%3D");
    EXPECT_EQ(encode_tag(""), "");
}

// Received mirrors sent, so both columns expect the same rate, and rtt_avg_ns grows with seq so
// that an output row can be traced back to its record.
ClientGraphPoint client(std::string ts, std::uint64_t seq, std::uint64_t sent, std::uint64_t lost = 0) {
    ClientGraphPoint p;
    p.timestamp = std::move(ts);
    p.sequence = seq;
    p.rtt_avg_ns = 1000 * seq;
    p.rtt_p99_ns = 7;
    p.sent = sent;
    p.received = sent;
    p.lost = lost;
    return p;
}

// Seven records give three points: the first has no predecessor, the third has no elapsed time,
// the fifth has no time, and the sixth follows the fifth.
TEST(RateConversion, CountersBecomeRatesBetweenConsecutiveRecords) {
    const std::vector<ClientGraphPoint> records{
        client("2024-05-01T12:00:00Z", 1, 100, 5),
        client("2024-05-01T12:00:10Z", 2, 200, 9),
        client("2024-05-01T12:00:10Z", 3, 300, 9),   // same time: no point
        client("2024-05-01T12:00:20Z", 4, 250, 11),  // sent went backwards: 0 for sent only
        client("not a time", 5, 400, 11),            // unparsable: no point, and none for the next
        client("2024-05-01T12:00:40Z", 6, 500, 12),
        client("2024-05-01T12:00:45Z", 7, 600, 13),
    };
    const RateBuffer r = to_rates(records, nullptr);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r.sequence, (Column<std::uint64_t>{2, 4, 7}));
    EXPECT_EQ(r.timestamp[0], "2024-05-01T12:00:10Z");
    EXPECT_EQ(r.values[7][0], 10.0);  // sent: 100 in 10 s
    EXPECT_EQ(r.values[9][0], 0.4);   // lost
    // Record 3 gives no point itself but still serves as predecessor: sent falls from 300 to 250
    // here, while measured from record 2 it would have risen by 50 and given 5.0.
    EXPECT_EQ(r.values[7][1], 0.0);   // the reset counter only
    EXPECT_EQ(r.values[8][1], 0.0);   // received mirrors sent here
    EXPECT_EQ(r.values[9][1], 0.2);   // 2 lost in 10 s since record 3
    EXPECT_EQ(r.values[7][2], 20.0);
    EXPECT_EQ(r.values[0][2], 7000.0) << "latencies pass through unchanged";
    EXPECT_EQ(r.values[6][2], 7.0);
    EXPECT_EQ(r.time_s[2], *parse_timestamp("2024-05-01T12:00:45Z"));
}

// The first record is measured against `before` when there is one: 50 packets in 10 s give 5.0. A
// predecessor without records yields no point.
TEST(RateConversion, PredecessorGivesTheFirstRecordItsPoint) {
    const ClientGraphPoint before = client("2024-05-01T11:59:50Z", 0, 0);
    const std::vector<ClientGraphPoint> one{client("2024-05-01T12:00:00Z", 1, 50)};
    EXPECT_EQ(to_rates(one, nullptr).size(), 0u);
    const RateBuffer r = to_rates(one, &before);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r.values[7][0], 5.0);
    EXPECT_EQ(to_rates(std::vector<ClientGraphPoint>{}, &before).size(), 0u);
}

TEST(RateConversion, ServerColumnsFollowTheAttributeTable) {
    // The counters of b differ from one another, so two swapped columns would show. Over 2 s its
    // 2, 4, 6, 8, 10, 12 become 1 to 6, which the table below lists in column order instead of
    // field order.
    ServerGraphPoint a{"2024-05-01T12:00:00Z", 1, 0, 0, 0, 0, 0, 0};
    ServerGraphPoint b{"2024-05-01T12:00:02Z", 2, 2, 4, 6, 8, 10, 12};
    const RateBuffer r = to_rates(std::vector<ServerGraphPoint>{a, b}, nullptr);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r.kind, TagType::Server);
    // packets_received, packets_sent, recv_error, send_error, decode_error, invalid_key
    const double expected[] = {1, 2, 5, 6, 4, 3};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(r.values[i][0], expected[i]) << attributes_of(TagType::Server)[i].name;
}

TEST(RateConversion, HugeCountersStayExact) {
    // Doubles of this size are 2048 apart, so converting before subtracting would lose the 3. The
    // value also exceeds the signed 64-bit range.
    const std::uint64_t big = 18'000'000'000'000'000'000ull;
    std::vector<ClientGraphPoint> records{client("2024-05-01T12:00:00Z", 1, big), client("2024-05-01T12:00:01Z", 2, big + 3)};
    EXPECT_EQ(to_rates(records, nullptr).values[7][0], 3.0) << "difference taken in integers before dividing";
}

TEST(DataResponse, ReadsStrictly) {
    struct Case {
        std::string_view json;
        std::string_view error;  // empty: reads
    };
    // The column in an error is where reading stopped: the last digit for -1, the opening brace
    // for a map in place of a sequence, the closing brace for a missing field. Unknown fields are
    // skipped.
    const Case cases[] = {
        {R"({"records":[]})", ""},
        {R"({"records":[],"seq_min":null,"global_seq_max":7,"other":1})", ""},
        {R"({"records":[{"timestamp":"t","rtt_avg_ns":1,"rtt_min_ns":1,"rtt_max_ns":1,"sent":1,"received":1,"lost":1,"reordered":1}]})",
         "missing field `duplicated` at line 1 column 119"},
        {R"({"records":[{"timestamp":"t","timestamp":"u"}]})", "duplicate field `timestamp` at line 1 column 40"},
        {R"({"records":[{"timestamp":"t","sequence":-1}]})", "invalid value: integer `-1`, expected u64 at line 1 column 42"},
        {R"({"records":[{"timestamp":"t","sequence":1.5}]})",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 43"},
        {R"({"records":[{"timestamp":"t","sequence":null}]})", "invalid type: null, expected u64 at line 1 column 44"},
        {R"({"seq_min":1})", "missing field `records` at line 1 column 13"},
        {R"({"records":{}})", "invalid type: map, expected a sequence at line 1 column 12"},
        {R"({"records":[]} [])", "trailing characters at line 1 column 16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto r = json::read<ClientDataResponse>(c.json);
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok()) << r.error();
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.error);
        }
    }
    // send_error holds the largest u64, which a detour through double would change. The record has
    // no sequence and still reads, with 0 in its place, and a null seq_min counts as absent.
    auto r = json::read<ServerDataResponse>(
        R"({"records":[{"timestamp":"x","packets_received":1,"packets_sent":2,"invalid_key":3,"decode_error":4,"recv_error":5,"send_error":18446744073709551615}],"seq_min":null,"seq_max":9})");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->records[0].send_error, 18446744073709551615ull);
    EXPECT_EQ(r->records[0].sequence, 0u);
    EXPECT_FALSE(r->seq_min.has_value());
    EXPECT_EQ(r->seq_max, 9u);
}

}  // namespace
}  // namespace brenvik::engine
