// Long random sequences of pans, zooms, live ticks, pages (some landing late) and resets
// on one panel against a synthetic upstream whose history grows and ages. After every
// step the buffer must be ordered, bounded, and hold only the upstream's true rates.

#include "tests/unit/engine/fixtures.hpp"
#include "tests/unit/engine/test_support.hpp"

#include "engine/core/engine.hpp"

#include "common/json_writer.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>

namespace brenvik::engine {
namespace {

using testing::fake_canvas;
using testing::ok;
using testing::FakeHost;
using testing::RecordingSurface;
using testing::Upstream;

constexpr std::uint64_t HISTORY = 3000;
// Goes into each series answer, so the engine never sees this value change between polls.
const std::string RUN = "00000000000000aa";

// The query value of `name` in a path the engine built.
std::uint64_t query_number(const std::string& path, const std::string& name) {
    // Searching with the leading `&` avoids matching the tail of a longer name, but the parameter
    // must be present and not come first after `?`. The + 2 skips `&` and `=`, and stoull stops at
    // the next non-digit: `&seq=1200&limit=300` gives 1200 for `seq`.
    const auto at = path.find("&" + name + "=");
    return std::stoull(path.substr(at + name.size() + 2));
}

// Like rates_are_true, except that a point whose predecessors the upstream has since
// dropped may hold the rate since the point before it: real counters over the span the
// records that were left cover.
::testing::AssertionResult rates_are_real(const Upstream& up, const RateBuffer& b, std::uint64_t oldest) {
    for (std::size_t i = 0; i < b.size(); ++i) {
        const std::uint64_t s = b.sequence[i];
        if (i > 0 && s <= b.sequence[i - 1]) return ::testing::AssertionFailure() << "sequence " << s << " does not rise";
        // `q` is the record the rate is measured from, normally s - 1. With oldest 2000, a point
        // 2000 that follows 1990 is measured from 1990, because 1999 is gone. The first point has
        // nothing before it in the buffer and always uses s - 1.
        const std::uint64_t q = i > 0 && s - 1 < oldest ? b.sequence[i - 1] : s - 1;
        for (std::size_t k = 0; k < 5; ++k) {
            const std::uint64_t now = up.counter(s, k), before = up.counter(q, k);
            // A counter that went down counts as a restart and must give 0, not a negative rate.
            // The comparison below is exact, so the engine has to divide the same difference by
            // the same seconds.
            const double want = now >= before ? static_cast<double>(now - before) / (up.time_s(s) - up.time_s(q)) : 0.0;
            if (b.values[RTT_ATTRIBUTES + k][i] != want) {
                return ::testing::AssertionFailure() << "point " << i << " (sequence " << s << ") counter " << k << ": "
                                                     << b.values[RTT_ATTRIBUTES + k][i] << " != " << want;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// Plays the page and the server around one engine: it makes the gestures, fetches what the engine
// asks for and answers from `up`. All random choices draw on rng_, so a failing seed can be
// replayed with the same build.
class World {
public:
    explicit World(std::uint32_t seed) : rng_(seed) {}

    FakeHost host;
    Engine engine{host};
    Upstream up;
    std::uint64_t newest = 5000;
    std::mt19937 rng_;
    std::deque<std::uint32_t> late_pages;

    // With newest at 5000 the oldest kept sequence is 2000. The history window moves up whenever
    // newest grows, and the guard stops the unsigned subtraction from wrapping.
    std::uint64_t oldest() const { return newest > HISTORY ? newest - HISTORY : 0; }
    int roll(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    std::string records(std::uint64_t from, std::uint64_t to) {
        // Clamps to the history as it stands when the answer is made, so a page served late can
        // come back shorter than it would have been when it was requested.
        from = std::max(from, oldest());
        to = std::min(to, newest);
        return json::to_json(up.answer(from, to, oldest(), newest));
    }

    void load(LoadMode mode) {
        const LoadStep begin = engine.load_begin("p", mode);
        if (begin.kind != StepKind::Fetch) return;
        // Both ends are inclusive, so this is the newest 600 records.
        engine.load_finish("p", mode, TagType::Client, ok(records(newest >= 599 ? newest - 599 : 0, newest)));
    }

    void serve_page(std::uint32_t job) {
        // A job that no longer yields a fetch is dropped here, which lets outdated late pages pass
        // through harmlessly.
        const LoadStep begin = engine.page_begin(job);
        if (begin.kind != StepKind::Fetch) return;
        const std::uint64_t seq = query_number(begin.text, "seq");
        const std::uint64_t limit = query_number(begin.text, "limit");
        if (begin.text.find("direction=backward") != std::string::npos) {
            // `seq` is included in both directions. With seq 1200 and limit 300, backward serves
            // 901 to 1200 and forward 1200 to 1499.
            engine.page_finish(job, ok(records(seq >= limit ? seq - limit + 1 : 0, seq)));
        } else {
            engine.page_finish(job, ok(records(seq, seq + limit - 1)));
        }
    }

    void start_pages(const std::vector<std::uint32_t>& jobs) {
        for (std::uint32_t job : jobs) {
            if (roll(3) == 0) {
                // Only the job number is kept; page_begin also waits until a later step serves it.
                late_pages.push_back(job);  // lands after later steps
            } else {
                serve_page(job);
            }
        }
    }

    // One poll round: poll_begin opens it, poll_next hands out paths until none is left,
    // poll_apply takes each answer, and poll_end names the panels that need a full reload.
    void tick() {
        newest += static_cast<std::uint64_t>(roll(25));
        const std::uint32_t t = engine.poll_begin();
        while (const auto path = engine.poll_next(t)) {
            const std::string after = path->substr(path->find("&after=") + 7);
            // The cursor is the number after the last encoded colon in `after`.
            const std::uint64_t cursor = std::stoull(after.substr(after.rfind("%3A") + 3));
            // An answer holds at most 360 records past the cursor, so a panel that is far behind
            // does not catch up in one answer.
            const std::uint64_t to = std::min(newest, cursor + 360);
            SeriesEntry e;
            // With oldest 2000, cursor 1999 has lost nothing, but cursor 1990 has missed 1991 to
            // 1999. The answer then starts from oldest() - 1, acting as a cursor just before the
            // first kept record.
            if (cursor + 1 < oldest()) {  // history lost past the cursor
                e = up.series("t", oldest() - 1, std::min(newest, oldest() + 359), oldest(), newest, RUN);
                e.gap = true;
            } else {
                e = up.series("t", cursor, to, oldest(), newest, RUN);
            }
            SeriesEnvelope env;
            env.series.push_back(std::move(e));
            if (!engine.poll_apply(t, ok(json::to_json(env)))) break;
        }
        for (const std::string& id : engine.poll_end(t)) {
            ASSERT_EQ(id, "p");
            load(LoadMode::Resync);
        }
    }

    // Weighted towards drags and ticks, two in seven each. Wheel turns, late pages and the last
    // branch get one in seven each.
    void step() {
        switch (roll(7)) {
            case 0:
            case 1: {
                const double x = 60 + roll(680);
                engine.on_mouse_down("p", x, false);
                engine.on_mouse_move("p", x + roll(1601) - 800);
                start_pages(engine.on_mouse_up("p"));
                break;
            }
            case 2:
                start_pages(engine.on_wheel("p", roll(601) - 300, roll(800), false));
                break;
            case 3:
            case 4:
                tick();
                break;
            case 5:
                if (!late_pages.empty()) {
                    serve_page(late_pages.front());
                    late_pages.pop_front();
                }
                break;
            default:
                if (roll(8) == 0) {
                    engine.on_double_click("p", false);
                    load(LoadMode::Initial);
                } else {
                    // No tick runs here, so the poll cursor falls behind. Eight such steps of up
                    // to 399 can exceed the 3000 kept sequences, which is how the gap branch in
                    // tick() is reached.
                    newest += static_cast<std::uint64_t>(roll(400));  // time passes unwatched
                }
        }
    }
};

TEST(EngineProperty, RandomGesturesKeepTheBufferTrueAndBounded) {
    // 40 seeds of 400 steps each, with a fresh World per seed so that nothing carries over.
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        World w(seed);
        ASSERT_TRUE(w.engine.register_panel("p", fake_canvas(std::make_shared<RecordingSurface>()), "client", "t"));
        w.load(LoadMode::Initial);
        for (int i = 0; i < 400; ++i) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(i));
            w.step();
            const Panel& p = *w.engine.find_panel("p");
            const std::size_t v = p.viewport_size;
            if (!p.buffer.empty()) {
                    // The loaded range may be wider than the buffer, since a baseline record
                    // yields no point of its own. Testing the optional first keeps the dereference
                    // valid.
                    ASSERT_TRUE(p.seq_max && *p.seq_max >= p.buffer.sequence.back());
                ASSERT_TRUE(p.seq_min && *p.seq_min <= p.buffer.sequence.front());
            }
            // For a view of 300 the limit is 900 + 360 = 1260; for 600 it is 1800 + 600 = 2400.
            ASSERT_LE(p.buffer.size(), 3 * v + std::max<std::size_t>(v, 360)) << "three views plus one page";
            ASSERT_TRUE(rates_are_real(w.up, p.buffer, w.oldest()));
            for (std::size_t a = RTT_ATTRIBUTES; a < 12; ++a) {
                // NaN fails this comparison too, so a division of zero by zero would be caught.
                for (double r : p.buffer.values[a]) ASSERT_GE(r, 0.0);
            }
        }
    }
}

}  // namespace
}  // namespace brenvik::engine
