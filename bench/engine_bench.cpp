// Native benchmarks of the engine's hot paths, each printed beside a peer from the same run:
//   rate conversion of 600 records   vs  reading the same 600 records from JSON (the other half of a load)
//   a 5,000-record, 12-series frame  vs  the floor: one min–max pass per series into 800 columns
//   one 64-tag series answer applied  vs  reading it (the read is also node bench/draw/series.mjs's
//                                         native peer of the same reader in Chromium); the frame
//                                         that draws the 64 changed panels afterwards on its own
//   error episodes of 100,000 records vs  one min–max pass over the same raw counter columns;
//                                         target ≤ 1 ms, exits 1 on a miss
#include "bench/null_surface.hpp"
#include "bench/synthetic_panel.hpp"
#include "engine/core/engine.hpp"
#include "engine/core/episodes.hpp"
#include "engine/core/records.hpp"
#include "engine/core/render.hpp"
#include "engine/core/series_answer.hpp"

#include "common/json_reader.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace brenvik::engine;
namespace bench = brenvik::bench;

using bench::NullSurface;

std::string records_json(int n) {
    std::string s = R"({"records":[)";
    for (int i = 0; i < n; ++i) {
        char buf[512];
        std::snprintf(buf, sizeof buf,
                      R"(%s{"timestamp":"2024-05-01T%02d:%02d:%02d.250Z","sequence":%d,"rtt_avg_ns":%d,"rtt_min_ns":%d,"rtt_max_ns":%d,"rtt_p50_ns":1,"rtt_p90_ns":2,"rtt_p95_ns":3,"rtt_p99_ns":4,"sent":%d,"received":%d,"lost":%d,"reordered":%d,"duplicated":%d})",
                      i ? "," : "", i * 10 / 3600, i * 10 / 60 % 60, i * 10 % 60, 1000 + i, 20000000 + i * 13,
                      19000000 + i, 25000000 + i, i * 1000, i * 998, i * 2, i / 3, i / 7);
        s += buf;
    }
    return s + "]}";
}

void BM_RateConversion600(benchmark::State& state) {
    const auto parsed = brenvik::json::read<ClientDataResponse>(records_json(600));
    for (auto _ : state) benchmark::DoNotOptimize(to_rates(parsed->records, nullptr));
}
BENCHMARK(BM_RateConversion600);

void BM_ReadJson600(benchmark::State& state) {
    const std::string json = records_json(600);
    for (auto _ : state) benchmark::DoNotOptimize(brenvik::json::read<ClientDataResponse>(json));
}
BENCHMARK(BM_ReadJson600);

// The answer of one 64-tag live poll; the fingerprint lets the browser side show it read the same bytes.
void BM_ReadSeries64x360(benchmark::State& state) {
    const std::string body = bench::live_poll_answer();
    std::size_t rows = 0;
    for (auto _ : state) {
        auto answer = brenvik::json::read<SeriesEnvelope>(body);
        if (!answer) {
            state.SkipWithError(answer.error().c_str());
            return;
        }
        rows = 0;
        for (const SeriesEntry& e : answer->series) rows += e.rows();
        benchmark::DoNotOptimize(answer);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.counters["bytes"] = static_cast<double>(body.size());
    state.counters["fnv1a32"] = static_cast<double>(bench::fnv1a32(body));
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ReadSeries64x360);

// 64 live panels, one per tag of the answer, freshly filled and without tag cursors.
struct LivePoll {
    bench::QuietHost host;
    Engine engine{host};
    NullSurface surface;
    std::vector<std::string> ids;
    HttpOutcome outcome;

    LivePoll() {
        for (std::size_t i = 0; i < bench::LIVE_PANELS; ++i) ids.push_back("live_" + std::to_string(i));
        outcome.status = 200;
        outcome.body = bench::live_poll_answer();
    }
    // Returns the tick whose one request the answer serves.
    std::uint32_t set_up() {
        for (const std::string& id : ids) engine.unregister_panel(id);
        engine.poll_end(engine.poll_begin());  // no panel: the tag cursors go
        for (std::size_t i = 0; i < ids.size(); ++i) {
            engine.register_panel(ids[i], std::make_unique<bench::NullCanvas>(surface, CssSize{800, 300}), "client",
                                  bench::series_tag(i));
            engine.edit_panel(ids[i], [](Panel& p) { bench::fill_panel(p, bench::LIVE_FILL); });
        }
        const std::uint32_t tick = engine.poll_begin();
        engine.poll_next(tick);
        return tick;
    }
    bool applied_everywhere(std::uint32_t tick) {
        const Panel* last = engine.find_panel(ids.back());
        return engine.poll_end(tick).empty() && last != nullptr &&
               last->seq_max == bench::live_fill_last_seq() + bench::ANSWER_ROWS;
    }
};

// The same answer applied by poll_apply (read, rows to points, appends, trims) to 64 live
// panels, set up again untimed each time. Their frames wait for the next animation frame.
void BM_PollApply64x360(benchmark::State& state) {
    LivePoll poll;
    for (auto _ : state) {
        state.PauseTiming();
        const std::uint32_t tick = poll.set_up();
        state.ResumeTiming();
        const bool applied = poll.engine.poll_apply(tick, poll.outcome);
        state.PauseTiming();
        if (!applied || !poll.applied_everywhere(tick)) {
            state.SkipWithError("the answer was not applied to every panel");
            return;
        }
        poll.engine.draw_due_frames();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PollApply64x360);

// That animation frame: the 64 changed panels drawn into a surface that keeps nothing.
void BM_PollFrames64x360(benchmark::State& state) {
    LivePoll poll;
    for (auto _ : state) {
        state.PauseTiming();
        const std::uint32_t tick = poll.set_up();
        const bool applied = poll.engine.poll_apply(tick, poll.outcome) && poll.applied_everywhere(tick);
        if (!applied) {
            state.SkipWithError("the answer was not applied to every panel");
            return;
        }
        const std::size_t calls = poll.surface.calls;
        state.ResumeTiming();
        poll.engine.draw_due_frames();
        state.PauseTiming();
        if (poll.surface.calls == calls) {
            state.SkipWithError("the frame drew nothing");
            return;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PollFrames64x360);

Panel big_panel() {
    Panel p;
    p.tag_type = TagType::Client;
    p.active = (1u << 12) - 1;
    p.viewport_size = 5000;
    p.at_live = true;
    p.buffer.kind = TagType::Client;
    for (int r = 0; r < 5000; ++r) {
        p.buffer.time_s.push_back(1.7e9 + r);
        p.buffer.sequence.push_back(r);
        p.buffer.timestamp.push_back("t");
        for (int a = 0; a < 12; ++a) p.buffer.values[a].push_back(1e6 * (a + 1) * (1.5 + std::sin(r * 0.01 + a)));
    }
    return p;
}

void BM_Frame5000x12(benchmark::State& state) {
    const Panel p = big_panel();
    const CanvasTheme theme;
    NullSurface surface;
    for (auto _ : state) draw_graph(surface, p, 920, 300, FrameStyle{theme, SeriesMode::Light, 1.0});
    state.counters["calls_per_frame"] = static_cast<double>(surface.calls) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Frame5000x12);

// The least any frame of this data must do: visit every value once into 800 columns.
void BM_FrameFloor5000x12(benchmark::State& state) {
    const Panel p = big_panel();
    std::vector<double> lo(800), hi(800);
    for (auto _ : state) {
        for (int a = 0; a < 12; ++a) {
            std::fill(lo.begin(), lo.end(), INFINITY);
            std::fill(hi.begin(), hi.end(), -INFINITY);
            const double* t = p.buffer.time_s.data();
            const double* v = p.buffer.values[a].data();
            for (int r = 0; r < 5000; ++r) {
                const auto c = std::min<std::size_t>(static_cast<std::size_t>((t[r] - t[0]) * (800.0 / 4999.0)), 799);
                lo[c] = std::min(lo[c], v[r]);
                hi[c] = std::max(hi[c], v[r]);
            }
            benchmark::DoNotOptimize(lo.data());
            benchmark::DoNotOptimize(hi.data());
        }
    }
}
BENCHMARK(BM_FrameFloor5000x12);

// A 100,000-record client panel whose error counters are quiet but for bursts: a burst of
// 1 to 6 erring records every 20 to 80 records, some all-lost (outages), some with one or
// two quiet records inside (merged), some reordering or duplicating.
constexpr std::size_t EPISODE_RECORDS = 100'000;
constexpr double EPISODE_TARGET_NS = 1e6;

Panel episode_panel() {
    Panel p;
    p.tag_type = TagType::Client;
    bench::fill_panel(p, {.count = EPISODE_RECORDS, .step_ms = 1000});
    RateBuffer& b = p.buffer;
    std::uint64_t state = 0x2545f4914f6cdd1dULL;
    auto noise = [&state](std::uint64_t range) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state % range;
    };
    constexpr std::size_t SENT = 0, LOST = 2;
    std::array<std::uint64_t, 5> total{};
    std::size_t next_burst = noise(60) + 20, burst_left = 0;
    bool outage = false;
    for (std::size_t i = 0; i < b.size(); ++i) {
        std::array<std::uint64_t, 5> inc{100, 100, 0, 0, 0};
        if (i == next_burst) {
            burst_left = 1 + noise(6);
            outage = noise(4) == 0;
            next_burst = i + burst_left + 20 + noise(60);
        }
        if (burst_left > 0) {
            --burst_left;
            if (outage) {
                inc[LOST] = inc[SENT];
            } else if (noise(5) != 0) {  // now and then a quiet record inside the burst
                inc[LOST] = 1 + noise(8);
                inc[3] = noise(3) == 0 ? noise(4) : 0;
                inc[4] = noise(5) == 0 ? 1 : 0;
            }
            inc[1] = inc[SENT] - inc[LOST];
        }
        for (std::size_t k = 0; k < inc.size(); ++k) {
            total[k] += inc[k];
            b.counters[k][i] = total[k];
            b.values[RTT_ATTRIBUTES + k][i] = static_cast<double>(inc[k]);  // records 1 s apart
        }
    }
    return p;
}

void BM_Episodes100k(benchmark::State& state) {
    const Panel p = episode_panel();
    std::size_t found = 0;
    for (auto _ : state) {
        const auto episodes = find_episodes(p.buffer, p.oldest_boundary);
        found = episodes.size();
        benchmark::DoNotOptimize(episodes.data());
    }
    state.counters["episodes"] = static_cast<double>(found);
}
BENCHMARK(BM_Episodes100k);

// The least any detection must do: read once every raw counter it reads (sent, lost,
// reordered, duplicated).
void BM_EpisodesFloor100k(benchmark::State& state) {
    const Panel p = episode_panel();
    for (auto _ : state) {
        for (const std::size_t k : {0, 2, 3, 4}) {
            const std::uint64_t* c = p.buffer.counters[k].data();
            std::uint64_t lo = UINT64_MAX, hi = 0;
            for (std::size_t r = 0; r < EPISODE_RECORDS; ++r) {
                lo = std::min(lo, c[r]);
                hi = std::max(hi, c[r]);
            }
            benchmark::DoNotOptimize(lo);
            benchmark::DoNotOptimize(hi);
        }
    }
}
BENCHMARK(BM_EpisodesFloor100k);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ns;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) ns[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* a, const char* b) {
        if (reporter.ns.count(a) && reporter.ns.count(b)) {
            std::printf("%-22s / %-22s = %.2f\n", a, b, reporter.ns[a] / reporter.ns[b]);
        }
    };
    ratio("BM_RateConversion600", "BM_ReadJson600");
    ratio("BM_Frame5000x12", "BM_FrameFloor5000x12");
    ratio("BM_PollApply64x360", "BM_ReadSeries64x360");
    ratio("BM_Episodes100k", "BM_EpisodesFloor100k");
    int status = 0;
    if (reporter.ns.count("BM_Episodes100k")) {
        const double ns = reporter.ns["BM_Episodes100k"];
        const bool met = ns <= EPISODE_TARGET_NS;
        std::printf("episodes over 100,000 records: %.3f ms (target <= %.3g ms) %s\n", ns / 1e6,
                    EPISODE_TARGET_NS / 1e6, met ? "ok" : "MISSED");
        if (!met) status = 1;
    }
    benchmark::Shutdown();
    return status;
}
