// Mutated upstream answers against Boost.JSON's verdict on the same bytes: the strict
// reader must reject every text that is not JSON, fail valid JSON only for reasons of
// shape or type, and write back what it accepted so that reading it again is a no-op.

#include "common/json_reader.hpp"
#include "common/json_writer.hpp"
#include "server/upstream/records.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <random>
#include <string>

namespace brenvik {
namespace {

// The loop takes the seeds in turn, and each mutated text is read as both record types, so a seed
// also exercises the type it was not written for.
const char* const SEEDS[] = {
    R"({"records":[{"timestamp":"2026-01-01T00:00:00Z","event":"stats","tag":"lab-07","sequence":100000,)"
    R"("uptime_ms":100000000,"sent":1000000,"received":999956,"rtt_avg_ns":415242,"rtt_min_ns":338048,)"
    R"("rtt_max_ns":1783745,"lost":44,"reordered":2,"duplicated":1,"too_low":0,"too_high":0,"send_error":1,)"
    R"("recv_error":1,"icmp_port_unreachable":0,"icmp_host_unreachable":0,"icmp_network_unreachable":0}],)"
    R"("metadata":{"capacity":100000,"min_sequence":1,"max_sequence":100599,"count":100000}})",
    R"({"fields":["lost"],"series":[{"tag":"a","cursor":1,"run":"0123456789abcdef","reset":false,"next":"a:r:3",)"
    R"("min_sequence":1,"max_sequence":3,"gap":false,"truncated":false,"sequence":[1,20,18446744073709551615],)"
    R"("dt_ms":[-9223372036854775808,0,12345678901],"restart":[true,false,false],"t0":null,)"
    R"("lost":[0,12,99999999999999999999],"x":{"b":[1,"\u00e9\ud83d\ude00"],"a":-0.5e3}}],)"
    R"("missing":[],"busy":[],"failed":[]})",
};

// Tells a refusal over shape or type from one over syntax by the start of the message. A number
// out of range belongs here because the JSON grammar sets no limit on size: 1e400 is well formed
// yet fits no double.
bool about_shape(const std::string& message) {
    for (const char* prefix : {"invalid type", "missing field", "duplicate field", "invalid value", "unknown field",
                               "number out of range"}) {
        if (message.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// Holds one text to Boost.JSON's verdict. A refusal must carry a position and, for valid JSON, a
// reason of shape; an acceptance is right only if the text was valid. The ASSERT leaves just this
// function, so the caller looks at HasFailure itself.
template <class T>
void check(const std::string& text, bool valid_json) {
    auto r = json::read<T>(text);
    if (!r) {
        EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
        if (valid_json) {
            EXPECT_TRUE(about_shape(r.error())) << text << "\n-> " << r.error();
        }
        return;
    }
    EXPECT_TRUE(valid_json) << "accepted: " << text;
    // The second writing is compared with the first, not with the input, whose spacing, member
    // order and number spelling may differ from the writer's.
    const std::string out = json::to_json(*r);
    auto again = json::read<T>(out);
    ASSERT_TRUE(again.ok()) << out << "\n-> " << again.error();
    EXPECT_EQ(json::to_json(*again), out);
}

TEST(JsonReaderFuzz, AgreesWithAGenericParserOnMutatedAnswers) {
    std::mt19937_64 rng(20261215);
    // The bytes above 0x7f break UTF-8 sequences, while the backslash and u make damaged escapes.
    const std::string alphabet = "{}[],:\"\\0123456789-+.eEtruefalsn \n\t\xc3\xff\x80u";
    for (int iter = 0; iter < 20000; ++iter) {
        std::string text = SEEDS[iter % 2];
        for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0; --edits) {
            // The position may equal the length: erase then removes nothing, insert appends, and
            // only the overwrite needs a guard.
            const std::size_t pos = rng() % (text.size() + 1);
            const char c = alphabet[rng() % alphabet.size()];
            switch (rng() % 4) {
            case 0: text.erase(pos, 1 + rng() % 3); break;
            case 1: text.insert(pos, 1, c); break;
            case 2:
                if (pos < text.size()) text[pos] = c;
                break;
            // Cutting the text here gives the inputs that end too early.
            default: text.resize(pos); break;
            }
        }
        boost::json::error_code ec;
        boost::json::parse(text, ec);
        SCOPED_TRACE(text);
        check<SeriesResponse>(text, !ec);
        check<LatestResponse>(text, !ec);
        if (HasFailure()) return;  // one counterexample is enough to read
    }
}

}  // namespace
}  // namespace brenvik
