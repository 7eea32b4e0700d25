// The record and series answers passed on as the upstream wrote them, against the same
// answers decoded and written again: over the committed fuzz corpora and mutations of real
// simulator answers, both give the same bytes (and list sizes), or fail with the same
// message. The real answers themselves must be passed on, and mutations must land on both
// ways, so that neither side can agree by never being taken.

#include "common/json_canonical.hpp"
#include "server/routes/records_answer.hpp"
#include "server/routes/series_answer.hpp"
#include "server/upstream/records.hpp"
#include "sim/answers.hpp"
#include "sim/series.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace brenvik {
namespace {

constexpr std::int64_t START_MS = 1'738'311'300'000;

// One way's outcome as text, so that the two compare in one assertion that shows both.
template <class A>
std::string outcome(const Result<A, std::string>& r) {
    if (!r) return "error: " + r.error();
    if constexpr (std::is_same_v<A, routes::SeriesAnswer>) {
        return "series " + std::to_string(r->series) + " missing " + std::to_string(r->missing) + " busy " +
               std::to_string(r->busy) + " failed " + std::to_string(r->failed) + ": " + r->body;
    } else {
        return r.value();
    }
}

// Checks every answer kind on `text`; true when some kind was passed through.
bool agree(const std::string& text) {
    EXPECT_EQ(outcome(routes::records_answer<StatType::Client>(text)),
              outcome(routes::decoded_records_answer<StatType::Client>(text)));
    EXPECT_EQ(outcome(routes::records_answer<StatType::Server>(text)),
              outcome(routes::decoded_records_answer<StatType::Server>(text)));
    EXPECT_EQ(outcome(routes::series_answer(text)), outcome(routes::decoded_series_answer(text)));
    return json::canonical_text<LatestResponse>(text) || json::canonical_text<ServerLatestResponse>(text) ||
           json::canonical_text<SeriesResponse>(text);
}

std::vector<std::string> corpus(const std::filesystem::path& dir) {
    std::vector<std::string> texts;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return texts;
}

// Answers of the simulator, which writes as the service does: sorted and compact.
struct RealAnswer {
    std::string_view name;
    std::string text;
};

std::vector<RealAnswer> real_answers() {
    const sim::Generator gen{sim::GeneratorParams{.seed = 11, .servers = 2, .clients = 3, .interval_ms = 1000,
                                                  .history = 600, .backfill = 600, .start_ms = START_MS}};
    const sim::TagModel& client = gen.tags(StatType::Client)[0];
    const sim::TagModel& server = gen.tags(StatType::Server)[0];
    const sim::Window cw = gen.window(client, START_MS);
    const sim::Window sw = gen.window(server, START_MS);
    sim::SeriesFaults faults;
    faults.busy.insert(gen.tags(StatType::Client)[1].name);
    faults.failed.insert(gen.tags(StatType::Client)[2].name);
    auto series = [&](const std::string& time) {
        std::string after;
        for (const sim::TagModel& t : gen.tags(StatType::Client)) {
            after += "\"" + t.name + ":" + std::to_string(t.seq0 - 4) + "\",";
        }
        auto answer = sim::series_json(gen,
                                       R"({"type":"client","after":[)" + after + R"("gone:1"],)" +
                                           R"("fields":["sent","lost","rtt_p99_ns","event"],"limit":3)" + time + "}",
                                       START_MS, faults);
        EXPECT_TRUE(answer.ok());
        return answer.ok() ? answer.value() : std::string();
    };
    return {
        {"client records", sim::records_json(gen, &client, cw, sim::latest_page(cw, 4))},
        {"server records", sim::records_json(gen, &server, sw, sim::oldest_page(sw, 3))},
        {"unknown tag", sim::records_json(gen, nullptr, {}, {})},
        {"series with offsets", series(R"(,"time":"offset")")},
        {"series with timestamps", series("")},
    };
}

// A value held as its text, members in the order written, so that a mutation can change
// the order, the names or one scalar and the result is written back byte for byte.
struct Node {
    std::string scalar;                              // a string, number or literal, as written
    std::vector<std::pair<std::string, Node>> members;  // an object
    std::vector<Node> elements;                      // an array
    char kind = 0;                                   // '{', '[' or 0 for a scalar
};

// Reads compact JSON without escapes, what the simulator writes.
Node parse(std::string_view text, std::size_t& i) {
    Node n;
    if (text[i] == '{' || text[i] == '[') {
        n.kind = text[i++];
        const char close = n.kind == '{' ? '}' : ']';
        while (text[i] != close) {
            if (n.kind == '{') {
                const std::size_t end = text.find('"', i + 1);
                std::string key(text.substr(i + 1, end - i - 1));
                i = end + 2;  // the quote and the colon
                n.members.emplace_back(std::move(key), parse(text, i));
            } else {
                n.elements.push_back(parse(text, i));
            }
            if (text[i] == ',') ++i;
        }
        ++i;
        return n;
    }
    const std::size_t start = i;
    if (text[i] == '"') {
        i = text.find('"', i + 1) + 1;
    } else {
        while (text[i] != ',' && text[i] != '}' && text[i] != ']') ++i;
    }
    n.scalar = std::string(text.substr(start, i - start));
    return n;
}

void write(const Node& n, std::string& out) {
    if (!n.kind) {
        out += n.scalar;
        return;
    }
    out += n.kind;
    bool first = true;
    for (const auto& [key, value] : n.members) {
        out += first ? "\"" : ",\"";
        out += key + "\":";
        write(value, out);
        first = false;
    }
    for (const Node& e : n.elements) {
        if (!first) out += ',';
        write(e, out);
        first = false;
    }
    out += n.kind == '{' ? '}' : ']';
}

// The objects of the tree, and every value below its root.
void collect(Node& n, std::vector<Node*>& objects, std::vector<Node*>& values) {
    if (n.kind == '{') objects.push_back(&n);
    for (auto& [key, value] : n.members) {
        values.push_back(&value);
        collect(value, objects, values);
    }
    for (Node& e : n.elements) {
        values.push_back(&e);
        collect(e, objects, values);
    }
}

// Numbers at and past the limits of the integer types, and forms that read but are not
// written so; then scalars of the wrong types.
const char* const NUMBERS[] = {
    "18446744073709551615", "18446744073709551616", "99999999999999999999", "9223372036854775807",
    "9223372036854775808",  "-9223372036854775808", "-9223372036854775809", "-0", "-1", "0", "00", "1.0",
    "1e3",                  "-0.0",
};
const char* const OTHERS[] = {
    "null", "true", "false", "\"\"", "\"x\"", "\"\\u0061\"", "\"a\\/b\"", "[]", "{}", "[1,2]", "{\"b\":1,\"a\":2}",
};

// One structural change to a random object or value of the tree.
void mutate_tree(Node& root, std::mt19937_64& rng) {
    std::vector<Node*> objects;
    std::vector<Node*> values;
    collect(root, objects, values);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    Node& object = *objects[pick(objects.size())];
    auto& m = object.members;
    switch (rng() % 9) {
    case 0:  // two members change places
        if (m.size() >= 2) std::swap(m[pick(m.size())], m[pick(m.size())]);
        break;
    case 1:  // two members swap their names
        if (m.size() >= 2) std::swap(m[pick(m.size())].first, m[pick(m.size())].first);
        break;
    case 2:  // a member twice
        if (!m.empty()) {
            const std::size_t at = pick(m.size());
            m.insert(m.begin() + static_cast<std::ptrdiff_t>(pick(m.size() + 1)), m[at]);
        }
        break;
    case 3:  // a member left out
        if (!m.empty()) m.erase(m.begin() + static_cast<std::ptrdiff_t>(pick(m.size())));
        break;
    case 4: {  // an unknown member, in or out of order
        static const char* const NAMES[] = {"aa", "extra", "lost2", "run", "zz", "", "records0"};
        Node value;
        value.scalar = rng() % 2 ? NUMBERS[pick(std::size(NUMBERS))] : OTHERS[pick(std::size(OTHERS))];
        const auto at = static_cast<std::ptrdiff_t>(pick(m.size() + 1));
        m.insert(m.begin() + at, {NAMES[pick(std::size(NAMES))], std::move(value)});
        break;
    }
    case 5:  // a member's value null, which only some optional members write back
        if (!m.empty()) m[pick(m.size())].second = Node{.scalar = "null"};
        break;
    case 6: {  // a number at or past a limit
        std::vector<Node*> numbers;
        for (Node* v : values) {
            if (!v->kind && v->scalar[0] != '"' && v->scalar[0] != 't' && v->scalar[0] != 'f' && v->scalar[0] != 'n')
                numbers.push_back(v);
        }
        if (!numbers.empty()) numbers[pick(numbers.size())]->scalar = NUMBERS[pick(std::size(NUMBERS))];
        break;
    }
    default:  // a value replaced by a scalar
        if (!values.empty()) *values[pick(values.size())] = Node{.scalar = OTHERS[pick(std::size(OTHERS))]};
        break;
    }
}

// Byte edits: whitespace anywhere (around the document too), a byte changed, inserted or
// deleted, the end cut off, text put just after a quote, mostly inside a string (bytes that
// are not UTF-8, control characters, escapes, and characters that are fine as they are), or
// a letter there escaped.
void mutate_bytes(std::string& text, std::mt19937_64& rng) {
    static const std::string alphabet = "{}[],:\"\\0123456789-+.eEtruefalsn \n\t\xc3\xff\x80u";
    static const char* const IN_STRINGS[] = {"\xff", "\xc3", "\xe2\x82", "\xed\xa0\x80", "\x01", "\x7f", "\\/",
                                             "\\u0041", "\\n", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
    const std::size_t pos = rng() % (text.size() + 1);
    switch (rng() % 7) {
    case 0: text.insert(pos, rng() % 2 ? " " : "\n"); break;
    case 1:
        if (pos < text.size()) text[pos] = alphabet[rng() % alphabet.size()];
        break;
    case 2: text.insert(pos, 1, alphabet[rng() % alphabet.size()]); break;
    case 3: text.erase(pos, 1); break;
    case 4:
        if (const std::size_t quote = text.find('"', pos); quote != std::string::npos) {
            text.insert(quote + 1, IN_STRINGS[rng() % std::size(IN_STRINGS)]);
        }
        break;
    case 5:  // a letter after a quote escaped, which reads as the same text
        if (const std::size_t quote = text.find('"', pos);
            quote != std::string::npos && quote + 1 < text.size() && std::isalpha(static_cast<unsigned char>(text[quote + 1]))) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(text[quote + 1]));
            text.replace(quote + 1, 1, escape);
        }
        break;
    default: text.resize(pos); break;
    }
}

TEST(AnswerPassthrough, RealAnswersArePassedOnAsTheyCame) {
    for (const RealAnswer& a : real_answers()) {
        SCOPED_TRACE(a.name);
        ASSERT_FALSE(a.text.empty());
        EXPECT_TRUE(agree(a.text)) << a.text;
        // A line end after the answer is dropped, as writing it again drops it.
        EXPECT_TRUE(agree(a.text + "\n"));
    }
}

TEST(AnswerPassthrough, CommittedCorporaAgree) {
    std::size_t inputs = 0;
    for (const char* target : {"upstream_records", "answer_passthrough"}) {
        for (const std::string& text : corpus(std::filesystem::path(FUZZ_CORPUS_DIR) / target)) {
            SCOPED_TRACE(text);
            agree(text);
            ++inputs;
        }
    }
    EXPECT_GT(inputs, 20u);
}

TEST(AnswerPassthrough, MutatedRealAnswersAgree) {
    std::mt19937_64 rng(20260917);
    std::size_t passed = 0;
    std::size_t fell_back = 0;
    for (const RealAnswer& a : real_answers()) {
        std::size_t i = 0;
        const Node original = parse(a.text, i);
        std::string again;
        write(original, again);
        ASSERT_EQ(again, a.text) << "the test's own reading of " << a.name;
        for (int iter = 0; iter < 2000; ++iter) {
            // Edits to the tree, to the bytes, or both.
            const auto how = rng() % 3;
            Node tree = original;
            if (how != 1) {
                for (int e = 1 + static_cast<int>(rng() % 2); e > 0; --e) mutate_tree(tree, rng);
            }
            std::string text;
            write(tree, text);
            if (how != 0) mutate_bytes(text, rng);
            SCOPED_TRACE(text);
            (agree(text) ? passed : fell_back) += 1;
            if (HasFailure()) return;  // one counterexample is enough to read
        }
    }
    // Both ways were taken often enough for the comparison to mean something.
    EXPECT_GT(passed, 500u);
    EXPECT_GT(fell_back, 2000u);
}

}  // namespace
}  // namespace brenvik
