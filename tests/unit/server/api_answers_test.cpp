/*
 * Pins the exact JSON and status codes that the route helpers produce, by calling them directly
 * with hand-built values and no server. Upstream errors go through two paths, one for series
 * requests and one for the other routes, and the two map the same error differently. The remaining
 * tests cover message escaping, the bounds on a requested limit, and how optional members drop out
 * of the status and envelope texts.
 */
#include "common/json_writer.hpp"
#include "server/routes/api_error.hpp"
#include "server/routes/effective_limit.hpp"
#include "server/routes/envelope.hpp"
#include "server/routes/series_error.hpp"
#include "server/routes/status_answer.hpp"

#include <gtest/gtest.h>

namespace brenvik::routes {
namespace {

using http::bhttp::status;

std::string content_type(const http::Response& r) {
    return std::string(r.headers[http::bhttp::field::content_type]);
}

TEST(ApiAnswers, UpstreamFailuresNeverShowTheirDetails) {
    struct Case {
        // Each error carries a text of its own, such as "secret", and the bodies are compared
        // whole, so any part of that text in an answer fails the case.
        MorvError error;
        status series_status;
        std::string_view series_body;
        // Empty where no Retry-After value is expected; only the 503 case asks the client to wait,
        // for 5 seconds.
        std::string_view retry_after;
    };
    const Case cases[] = {
        {MorvError::status(400, "bad cursor x"), status::bad_request, R"({"error":"invalid series request"})", ""},
        {MorvError::status(503, "busy"), status::service_unavailable, R"({"error":"data source overloaded"})", "5"},
        {MorvError::status(401, "secret"), status::bad_gateway, R"({"error":"data source unavailable"})", ""},
        {MorvError::status(404, "nope"), status::bad_gateway, R"({"error":"data source unavailable"})", ""},
        {MorvError::status(500, "oops"), status::bad_gateway, R"({"error":"data source unavailable"})", ""},
        {MorvError::request("connection refused"), status::bad_gateway, R"({"error":"data source unavailable"})", ""},
        {MorvError::parse("error decoding response body"), status::bad_gateway, R"({"error":"data source unavailable"})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.display());
        http::Response series = series_upstream_error(c.error);
        EXPECT_EQ(series.status, c.series_status);
        EXPECT_EQ(series.body(), c.series_body);
        EXPECT_EQ(content_type(series), "application/json");
        EXPECT_EQ(series.headers[http::bhttp::field::retry_after], c.retry_after);

        // The record and status API answer every upstream failure alike.
        http::Response other = ApiError::upstream(c.error).to_response();
        // Unlike the series path, a 400 or 503 from upstream is not kept here: both become 502
        // with the general message.
        EXPECT_EQ(other.status, status::bad_gateway);
        EXPECT_EQ(other.body(), R"({"error":"data source unavailable"})");
    }
}

TEST(ApiAnswers, BadRequestBodyEscapesTheMessage) {
    http::Response r = ApiError::bad_request("invalid type 'a\"b\\': must be 'client' or 'server'").to_response();
    EXPECT_EQ(r.status, status::bad_request);
    EXPECT_EQ(content_type(r), "application/json");
    EXPECT_EQ(r.body(), R"({"error":"invalid type 'a\"b\\': must be 'client' or 'server'"})");
}

TEST(ApiAnswers, EffectiveLimit) {
    struct Case {
        std::uint64_t requested;
        // Without a maximum a request passes unchanged up to the largest 64-bit value, but 0 still
        // becomes 1. With a maximum of 100, 500 gives 100 and 0 gives 1.
        std::optional<std::uint64_t> max;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {0, std::nullopt, 1}, {300, std::nullopt, 300}, {18446744073709551615ULL, std::nullopt, 18446744073709551615ULL},
        {500, 100, 100},      {100, 100, 100},          {0, 100, 1},
        {1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        EXPECT_EQ(effective_limit("data", c.requested, c.max), c.expected);
    }
}

TEST(ApiAnswers, StatusAnswerPicksTheCountersOfTheType) {
    // Every counter has a different value, so one put under the wrong name or type shows up in the
    // text.
    StatusEnvelope full{TagStatus{.lost = 1, .reordered = 2, .duplicated = 3, .recv_error = 4, .send_error = 5}};
    EXPECT_EQ(status_answer(full, StatType::Client), R"({"duplicated":3,"lost":1,"reordered":2})");
    EXPECT_EQ(status_answer(full, StatType::Server), R"({"recv_error":4,"send_error":5})");
    EXPECT_EQ(status_answer(StatusEnvelope{}, StatType::Client), "{}");
    EXPECT_EQ(status_answer(StatusEnvelope{}, StatType::Server), "{}");
}

TEST(ApiAnswers, EnvelopeTakesSequencesByPositionAndLeavesOutWhatIsAbsent) {
    auto record = [](std::uint64_t seq) {
        ServerStatsRecord r;
        r.sequence = seq;
        r.tag = "e";
        return r;
    };
    // The sequences are deliberately out of order: seq_min comes from the first record (9) and
    // seq_max from the last (5), although the smallest is 2. Sorting or searching for the extremes
    // would break this.
    ServerLatestResponse answer{.records = {record(9), record(2), record(5)},
                                .metadata = LatestMetadata{.capacity = 1, .min_sequence = 1, .max_sequence = 10}};
    auto e = make_envelope(std::move(answer));
    EXPECT_EQ(e.seq_min, 9u);
    EXPECT_EQ(e.seq_max, 5u);
    std::string text = json::to_json(e);
    // Only the two ends are compared, which leaves the fields of the records themselves out of
    // this test.
    EXPECT_TRUE(text.starts_with(R"({"global_seq_max":10,"global_seq_min":1,"records":[{)")) << text;
    EXPECT_TRUE(text.ends_with(R"(}],"seq_max":5,"seq_min":9})")) << text;

    // With no records and no metadata all four sequence members vanish, but "records" stays as an
    // empty array.
    EXPECT_EQ(json::to_json(make_envelope(LatestResponse{})), R"({"records":[]})");
}

}  // namespace
}  // namespace brenvik::routes
