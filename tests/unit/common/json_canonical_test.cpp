// Which forms the canonical scan passes on: those the service writes (sorted, compact,
// integers up to their types' limits, a null that is written back), and none that reading
// and writing again would change. Whatever it accepts must be the text written again.

#include "common/json_canonical.hpp"
#include "common/json_reader.hpp"
#include "common/json_writer.hpp"
#include "server/upstream/records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brenvik {
namespace {

// A series answer as the service writes it, with one entry holding every kind of member.
constexpr std::string_view SERIES =
    R"({"busy":[],"failed":[],"fields":["lost"],"missing":[],"series":[{"cursor":1,"dt_ms":[0,1],"gap":false,)"
    R"("lost":[0,1],"max_sequence":3,"min_sequence":1,"next":"a:r:3","reset":false,"restart":[true,false],)"
    R"("run":"r","sequence":[2,3],"t0":"x","tag":"a","truncated":false}]})";

template <class T>
void expect_scan(std::string_view text, bool passed) {
    SCOPED_TRACE(text);
    auto scanned = json::canonical_text<T>(text);
    ASSERT_EQ(scanned.has_value(), passed);
    if (!passed) return;
    auto read = json::read<T>(text);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(json::to_json(read.value()), *scanned);
}

TEST(JsonCanonical, SeriesForms) {
    struct Case {
        std::string_view part;  // of SERIES
        std::string_view instead;
        bool passed;
    };
    const Case cases[] = {
        {"", "", true},
        {"[0,1],", "[-9223372036854775808,9223372036854775807],", true},
        {"[0,1],\"max", "[0,1.5,null],\"max", true},  // a column keeps any compact value
        {"\"x\"", "null", true},                         // t0 writes its null back
        {"\"dt_ms\":[0,1],", "", true},                   // a missing optional stays missing
        {"\"a\",", "\"a\",\"timestamp\":[\"x\",\"y\"],", true},
        {"\"a\",", "\"a\",\"timestamp\":null,", false},  // read as missing, so left out
        {"[0,1],", "[-0,1],", false},                      // written 0
        {"[0,1],", "[9223372036854775808,1],", false},     // past i64
        {"\"gap\":false,", "", false},                     // required
        {"\"gap\":false,\"lost\":[0,1]", "\"lost\":[0,1],\"gap\":false", false},  // out of order
        {"\"lost\":[0,1]", "\"lost\":[0,1],\"lost\":[0,1]", false},  // a repeated column keeps one
        {"\"cursor\":1,", "\"cursor\":1,\"cursor\":1,", false},
        {"[0,1],\"max", "[0, 1],\"max", false},             // whitespace inside
        {"[0,1],\"max", "{\"a\":1},\"max", false},          // objects are re-sorted
        {"\"r\"", "\"\\u0072\"", false},                  // escapes are written again
    };
    for (const Case& c : cases) {
        std::string text(SERIES);
        const std::size_t at = text.find(c.part);
        ASSERT_NE(at, std::string::npos) << c.part;
        expect_scan<SeriesResponse>(text.replace(at, c.part.size(), c.instead), c.passed);
    }
}

TEST(JsonCanonical, RecordForms) {
    struct Case {
        std::string_view text;
        bool passed;
    };
    const Case cases[] = {
        {R"({"status":{"duplicated":0,"lost":18446744073709551615,"recv_error":2,"reordered":3,"send_error":4}})", true},
        {"\n {\"status\":null}\r\n", false},  // a plain optional's null is left out
        {" {}\n", true},                      // the value without the whitespace around it
        {R"({"status":{}})", false},          // defaulted counters are written
        {R"({"status":{"duplicated":0,"lost":18446744073709551616,"recv_error":2,"reordered":3,"send_error":4}})", false},
        {R"({"status":{"duplicated":01,"lost":1,"recv_error":2,"reordered":3,"send_error":4}})", false},
        {R"({"status":{"duplicated":1.0,"lost":1,"recv_error":2,"reordered":3,"send_error":4}})", false},
        {R"({"status":{"lost":1,"duplicated":0,"recv_error":2,"reordered":3,"send_error":4}})", false},
        {R"({"status":{"duplicated":0,"extra":1,"lost":1,"recv_error":2,"reordered":3,"send_error":4}})", false},
        {R"({"status":{"duplicated":0,"lost":1,"recv_error":2,"reordered":3,"send_error":4}} x)", false},
    };
    for (const Case& c : cases) expect_scan<StatusEnvelope>(c.text, c.passed);
    auto padded = json::canonical_text<StatusEnvelope>(" {}\n");
    ASSERT_TRUE(padded);
    EXPECT_EQ(*padded, "{}");
}

}  // namespace
}  // namespace brenvik
