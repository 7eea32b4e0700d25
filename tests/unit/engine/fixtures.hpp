#pragma once
// A synthetic upstream for one client tag, and panels cut from it: the ground truth the
// buffer-plan, live-follow and viewport tests compare the engine's buffers with.

#include "engine/core/buffer_plan.hpp"
#include "engine/core/engine.hpp"
#include "engine/core/format.hpp"
#include "engine/core/live_follow.hpp"
#include "engine/core/panel.hpp"
#include "engine/core/records.hpp"

#include "common/json_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace brenvik::engine::testing {

inline constexpr double T0 = 1714564800.0;  // 2024-05-01T12:00:00Z
inline constexpr double STEP_S = 10.0;

inline std::string rfc3339(double t) {
    const CivilTime c = civil_from_seconds(t);
    return date_ymd(c) + "T" + clock_hms(c) + "Z";
}

// Record `seq` every 10 s; counters are running totals that restart from zero at every
// multiple of `restart_every` (0: never), so their rates are known exactly.
struct Upstream {
    std::uint64_t restart_every = 0;

    std::uint64_t counter(std::uint64_t seq, std::size_t k) const {
        const std::uint64_t local = restart_every ? seq % restart_every : seq;
        return local * (10 + k) + (local * local * (k + 1)) % 7;
    }
    double time_s(std::uint64_t seq) const { return T0 + STEP_S * static_cast<double>(seq); }

    ClientGraphPoint record(std::uint64_t seq) const {
        ClientGraphPoint r;
        r.timestamp = rfc3339(time_s(seq));
        r.sequence = seq;
        r.rtt_avg_ns = 1'000'000 + seq;
        r.rtt_min_ns = 900'000;
        r.rtt_max_ns = 2'000'000 + seq % 13;
        r.sent = counter(seq, 0);
        r.received = counter(seq, 1);
        r.lost = counter(seq, 2);
        r.reordered = counter(seq, 3);
        r.duplicated = counter(seq, 4);
        return r;
    }
    std::vector<ClientGraphPoint> records(std::uint64_t from, std::uint64_t to) const {
        std::vector<ClientGraphPoint> out;
        for (std::uint64_t s = from; s <= to; ++s) out.push_back(record(s));
        return out;
    }
    // The counter rate a correct point for `seq` holds: against record seq − 1.
    double rate(std::uint64_t seq, std::size_t k) const {
        const std::uint64_t now = counter(seq, k);
        const std::uint64_t before = counter(seq - 1, k);
        return now >= before ? static_cast<double>(now - before) / STEP_S : 0.0;
    }

    // An /api/data or /api/sequence answer holding records from..to (none when from > to).
    DataResponse<ClientGraphPoint> answer(std::uint64_t from, std::uint64_t to, std::uint64_t gmin,
                                          std::uint64_t gmax) const {
        DataResponse<ClientGraphPoint> a;
        if (from <= to) {
            a.records = records(from, to);
            a.seq_min = from;
            a.seq_max = to;
        }
        a.global_seq_min = gmin;
        a.global_seq_max = gmax;
        return a;
    }

    // A series entry with the rows after..to (increments, as the series API sends them).
    SeriesEntry series(std::string tag, std::uint64_t after, std::uint64_t to, std::uint64_t gmin,
                       std::uint64_t gmax, std::string run = "00000000000000aa") const {
        SeriesEntry e;
        e.tag = tag;
        e.cursor = after;
        e.run = run;
        e.next = tag + ":" + run + ":" + std::to_string(to);
        e.min_sequence = gmin;
        e.max_sequence = gmax;
        json::NumberColumn* counters[] = {&e.sent, &e.received, &e.lost, &e.reordered, &e.duplicated};
        for (std::uint64_t s = after + 1; s <= to; ++s) {
            const ClientGraphPoint r = record(s);
            e.timestamp.push_back(r.timestamp);
            e.sequence.push_back(s);
            e.restart.push_back(false);
            for (std::size_t k = 0; k < 5; ++k) {
                const std::uint64_t now = counter(s, k), before = counter(s - 1, k);
                counters[k]->values.push_back(static_cast<double>(now >= before ? now - before : 0));
            }
            e.rtt_avg_ns.values.push_back(static_cast<double>(r.rtt_avg_ns));
        }
        return e;
    }
};

// A loaded client panel as a load leaves it: points for first+1..last, the record `first`
// as its oldest boundary, `last` as its newest.
inline Panel loaded_panel(const Upstream& up, std::uint64_t first, std::uint64_t last, std::uint64_t gmin,
                          std::uint64_t gmax) {
    Panel p;
    p.tag = "t";
    p.active = default_attributes(TagType::Client);
    const auto records = up.records(first, last);
    p.buffer = to_rates(records, nullptr);
    p.seq_min = first;
    p.seq_max = last;
    p.global_seq_min = gmin;
    p.global_seq_max = gmax;
    p.oldest_boundary = RawRecord(records.front());
    p.newest_boundary = RawRecord(records.back());
    p.at_live = last >= gmax;
    p.at_oldest = first <= gmin;
    return p;
}

// A 200 JSON answer as the shell hands it to an engine step.
inline HttpOutcome ok(std::string body) {
    HttpOutcome o;
    o.status = 200;
    o.content_type = "application/json";
    o.body = std::move(body);
    return o;
}

// Gives a registered panel the data of `q` (a panel built by the helpers above), keeping
// its canvas, tag and attributes.
inline void take_data(Panel& p, Panel q) {
    p.buffer = std::move(q.buffer);
    p.seq_min = q.seq_min;
    p.seq_max = q.seq_max;
    p.global_seq_min = q.global_seq_min;
    p.global_seq_max = q.global_seq_max;
    p.oldest_boundary = std::move(q.oldest_boundary);
    p.newest_boundary = std::move(q.newest_boundary);
    p.at_live = q.at_live;
    p.at_oldest = q.at_oldest;
    p.viewport_seq_start = q.viewport_seq_start;
    p.viewport_size = q.viewport_size;
}

// The records a paging request asks for, read from its path: from..to inclusive, `to`
// capped at `newest`.
struct PageAsk {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
};
inline PageAsk page_asked(const std::string& path, std::uint64_t newest) {
    const auto number = [&](std::string_view key) { return std::stoull(path.substr(path.find(key) + key.size())); };
    const std::uint64_t seq = number("&seq="), limit = number("&limit=");
    if (path.ends_with("direction=backward")) return {seq + 1 - std::min(seq + 1, limit), seq};
    return {seq, std::min(seq + limit - 1, newest)};
}

// The page the plan asks for at the panel's edge in `d`.
inline PagingJob edge_page(const Panel& p, Direction d, std::uint32_t count = 300) {
    const std::uint64_t start = d == Direction::Forward ? (p.seq_max ? *p.seq_max + 1 : 1)
                                                        : (p.seq_min && *p.seq_min > 0 ? *p.seq_min - 1 : 0);
    return PagingJob{"p", p.tag, d, count, start};
}

// Every point of the buffer holds the truth's rates for its sequence.
inline ::testing::AssertionResult rates_are_true(const Upstream& up, const RateBuffer& b) {
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i > 0 && b.sequence[i] <= b.sequence[i - 1]) {
            return ::testing::AssertionFailure() << "sequence " << b.sequence[i] << " at " << i << " does not rise";
        }
        for (std::size_t k = 0; k < 5; ++k) {
            const double want = up.rate(b.sequence[i], k);
            if (b.values[RTT_ATTRIBUTES + k][i] != want) {
                return ::testing::AssertionFailure() << "point " << i << " (sequence " << b.sequence[i] << ") counter "
                                                     << k << ": " << b.values[RTT_ATTRIBUTES + k][i] << " != " << want;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace brenvik::engine::testing
