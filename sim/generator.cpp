/*
 * Computes any record of a tag directly from its sequence number, with no stored history: each
 * value is a hash of the tag's key, a stream and a position. Counter totals are differences of a
 * running function, so record() can jump to any sequence, while advance() steps from one record to
 * the next and must arrive at the same values. The constructor builds the tags, indexes their
 * names, then stages the requested incidents on them and collects errors instead of throwing.
 * window() turns the clock into the range of sequences that exist, and callers pick the sequences
 * to compute from it.
 */
#include "sim/generator.hpp"

#include "sim/hash.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace brenvik::sim {

namespace {

// Streams of the per-record hashes (distinct inputs, so the draws are independent).
enum Stream : std::uint64_t {
    // Streams marked "+ counter" use a range of numbers, one per counter up to MAX_COUNTERS, so
    // the next stream must start at least 12 higher. Renumbering a stream changes the data a given
    // seed yields.
    BASE_NOISE = 100,  // + counter
    RESTART = 200,
    RESTART_AT,
    BURST,
    BURST_START,
    BURST_LENGTH,
    TIME,
    BOOT,
    RTT_NOISE,
    RTT_TAIL,
    RUN_ID,
    LAMBDA = 300,       // + counter
    BURST_NOISE = 400,  // + counter
    EPISODE = 500,      // + counter
    EPISODE_NOISE = 600,  // + counter
};

// Rounds down where C++ division rounds towards zero: -1 / 1000 gives 0, but the floor is -1.
// Times before a tag's anchor and dates before 1970 need the floor.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool is_derived(StatType type, std::size_t c) {
    return type == StatType::Client ? c == client_counter::received : c == server_counter::packets_sent;
}

// Counters that subtract from the packets (received = sent - lost, and so on): their staged
// increments are a share of the packets, so the difference never goes below zero.
bool is_share(StatType type, std::size_t c) {
    return type == StatType::Client ? c == client_counter::lost
                                    : c == server_counter::invalid_key || c == server_counter::decode_error;
}

// Index 0 in both records: sent, packets_received.
constexpr std::size_t PACKETS = 0;

bool names(const std::vector<std::string>& list, const std::string& name) {
    return std::any_of(list.begin(), list.end(), [&](const std::string& t) { return t == "*" || t == name; });
}

std::optional<std::size_t> counter_index(StatType type, std::string_view name) {
    auto find = [&](const auto& list) -> std::optional<std::size_t> {
        auto it = std::find(list.begin(), list.end(), name);
        if (it == list.end()) return std::nullopt;
        return static_cast<std::size_t>(it - list.begin());
    };
    return type == StatType::Client ? find(CLIENT_COUNTERS) : find(SERVER_COUNTERS);
}

}  // namespace

Generator::Generator(const GeneratorParams& params) : params_(params) {
    servers_ = build_tags(StatType::Server, params.servers, params.seed, params.interval_ms, params.backfill);
    clients_ = build_tags(StatType::Client, params.clients, params.seed, params.interval_ms, params.backfill);
    // The maps view names owned by the vectors, which never change after this point.
    for (std::uint32_t i = 0; i < servers_.size(); ++i) server_index_.emplace(servers_[i].name, i);
    for (std::uint32_t i = 0; i < clients_.size(); ++i) client_index_.emplace(clients_[i].name, i);
    // Staging comes after the tags are built, since it edits their counters and adds episodes; it
    // leaves the names alone, so the views in the maps stay valid.
    stage(servers_);
    stage(clients_);
    const Incidents& in = params_.incidents;
    // Looks names up through find(), so both maps must be filled by now. A name known to either
    // type passes.
    auto check_known = [&](const std::string& name, std::string_view flag) {
        if (name != "*" && !find(StatType::Client, name) && !find(StatType::Server, name)) {
            incident_errors_.push_back("unknown tag '" + name + "' for '" + std::string(flag) + "'");
        }
    };
    for (const auto& s : in.stops) check_known(s.tag, "--stop");
    for (const auto& b : in.bursts) check_known(b.tag, "--burst");
    for (const auto& t : in.calm_tags) check_known(t, "--calm-tags");
}

void Generator::stage(std::vector<TagModel>& tags) {
    const Incidents& in = params_.incidents;
    for (TagModel& t : tags) {
        // Leaves only the packet counter moving. With odds of 0, the restarts that
        // restart_in_epoch forces still happen. Bursts requested by name are staged further down,
        // so they still apply to a calm tag.
        if (names(in.calm_tags, t.name)) {
            for (std::size_t c = 0; c < MAX_COUNTERS; ++c) {
                if (c != PACKETS) t.counters[c] = CounterModel{};
            }
            t.burst_permille = 0;
            t.restart_permille = 0;
        }
        for (const TagStop& s : in.stops) {
            if (s.tag != t.name) continue;
            const std::int64_t at = params_.start_ms + static_cast<std::int64_t>(s.after_ms);
            // Of several stops for one tag, the earliest wins.
            t.stop_ms = t.stop_ms ? std::min(*t.stop_ms, at) : at;
        }
        for (const BurstSpec& b : in.bursts) {
            if (b.tag != t.name) continue;
            const auto c = counter_index(t.type, b.counter);
            const std::string what = "'" + b.tag + ":" + b.counter + "'";
            // Packets are the base that shares are taken from, and the derived counter is computed
            // in derive() from the others, so neither can carry an episode of its own.
            if (!c || *c == PACKETS || is_derived(t.type, *c)) {
                incident_errors_.push_back("no loss or error counter " + what + " for '--burst'");
                continue;
            }
            const std::int64_t origin = b.relative ? static_cast<std::int64_t>(t.seq0) : 0;
            // Sequences start at 1 here because the sums over an episode read the position before
            // its first record; from 0 that would wrap around.
            if (origin + b.from < 1) {
                incident_errors_.push_back("sequences of " + what + " start below 1 for '--burst'");
                continue;
            }
            Episode e;
            e.counter = *c;
            e.first = static_cast<std::uint64_t>(origin + b.from);
            e.last = static_cast<std::uint64_t>(origin + b.to);
            const std::uint64_t h = hash3(t.key, EPISODE + e.counter, e.first);
            if (is_share(t.type, e.counter)) {
                // Raised until the fewest packets a record can carry give at least one.
                const std::uint64_t fewest = std::max<std::uint64_t>(base_increment_min(t.counters[PACKETS]), 1);
                const bool client = t.type == StatType::Client;
                // In thousandths of the packets: 50 to 90 % lost for a client, 1 to 5 % rejected
                // for a server.
                const std::uint64_t drawn = client ? 500 + below(h, 401) : 10 + below(h, 41);
                const std::uint64_t share =
                    std::min<std::uint64_t>(std::max(drawn, (999 + fewest) / fewest), client ? 1000 : 450);
                e.share_permille = b.outage ? 1000 : share;
            } else {
                // At least 1, since episode_sum draws its noise from a range of this size.
                e.lambda = 1 + below(h, 5);
            }
            t.episodes.push_back(e);
        }
        // Puts episodes of one counter next to each other by start, so comparing neighbours below
        // is enough to notice that some overlap exists.
        std::sort(t.episodes.begin(), t.episodes.end(), [](const Episode& a, const Episode& b) {
            return a.counter != b.counter ? a.counter < b.counter : a.first < b.first;
        });
        for (std::size_t i = 1; i < t.episodes.size(); ++i) {
            const Episode& a = t.episodes[i - 1];
            const Episode& b = t.episodes[i];
            // Overlaps are refused because the two paths would disagree: record() would apply both
            // episodes, while advance() takes the first that matches.
            if (a.counter == b.counter && b.first <= a.last) {
                incident_errors_.push_back("overlapping bursts of '" + t.name + ":" +
                                           std::string(t.type == StatType::Client ? CLIENT_COUNTERS[a.counter]
                                                                                  : SERVER_COUNTERS[a.counter]) +
                                           "' for '--burst'");
            }
        }
    }
}

const Episode* Generator::episode_at(const TagModel& tag, std::size_t counter, std::uint64_t seq) const {
    for (const Episode& e : tag.episodes) {
        // Both ends belong to the episode. The pointer refers into the tag's own list.
        if (e.counter == counter && seq >= e.first && seq <= e.last) return &e;
    }
    return nullptr;
}

std::uint64_t Generator::own_sum(const TagModel& tag, std::size_t counter, std::uint64_t a, std::uint64_t b) const {
    // What the counter would have gained over [a, b] without an episode. Needs a of at least 1,
    // since it reads position a - 1.
    return base(tag, counter, b) - base(tag, counter, a - 1) + burst_sum(tag, counter, a, b);
}

std::uint64_t Generator::episode_sum(const TagModel& tag, const Episode& e, std::uint64_t a, std::uint64_t b) const {
    if (e.share_permille > 0) {
        // floor(share * packets(k)) telescopes, and each step is at most that record's packets.
        auto share = [&](std::uint64_t k) {
            const std::uint64_t p = base(tag, PACKETS, k);
            // Equals p * share / 1000 rounded down, without the large product. For p = 12,345 and
            // a share of 500: 12 * 500 + 345 * 500 / 1000 = 6172.
            return p / 1000 * e.share_permille + p % 1000 * e.share_permille / 1000;
        };
        // Taking the difference of running totals carries the rounding from record to record, so
        // one long sum equals the sum of its single steps.
        return share(b) - share(a - 1);
    }
    // Increments lambda + noise(k+1) - noise(k) with noise in [0, lambda): at least 1, and sums telescope.
    auto noise = [&](std::uint64_t k) { return below(hash4(tag.key, EPISODE_NOISE + e.counter, e.first, k), e.lambda); };
    // With lambda 3 and noise 2, 0, 1 at three successive positions, two records gain 1 and 4; the
    // sum here is 3 * 2 + 1 - 2 = 5. The noise in between cancels out.
    return e.lambda * (b - a + 1) + noise(b + 1) - noise(a);
}

const TagModel* Generator::find(StatType type, std::string_view name) const {
    const auto& index = type == StatType::Client ? client_index_ : server_index_;
    auto it = index.find(name);
    if (it == index.end()) return nullptr;
    // The pointer refers into the Generator's own vector, so it must not outlive it.
    return &tags(type)[it->second];
}

std::int64_t Generator::time_ms(const TagModel& tag, std::uint64_t seq) const {
    const auto interval = static_cast<std::int64_t>(params_.interval_ms);
    std::int64_t anchor = params_.start_ms - static_cast<std::int64_t>(tag.phase_ms);
    std::int64_t offset = static_cast<std::int64_t>(seq) - static_cast<std::int64_t>(tag.seq0);
    // At most an eighth of an interval, drawn from the sequence alone: a record has the same time
    // whenever it is asked for, and later sequences get later times.
    auto jitter = static_cast<std::int64_t>(below(hash3(tag.key, TIME, seq), params_.interval_ms / 8 + 1));
    return anchor + offset * interval + jitter;
}

Window Generator::window(const TagModel& tag, std::int64_t now_ms) const {
    // A stopped tag sees the clock stand still at its stop, so its window stops moving.
    if (tag.stop_ms) now_ms = std::min(now_ms, *tag.stop_ms);
    const auto interval = static_cast<std::int64_t>(params_.interval_ms);
    const std::int64_t anchor = params_.start_ms - static_cast<std::int64_t>(tag.phase_ms);
    // The oldest sequence that ever existed. With a backfill of 0 this is seq0 + 1, so nothing
    // predates the start. seq0 is larger than the backfill, so the unsigned subtraction cannot
    // wrap.
    const std::int64_t first = static_cast<std::int64_t>(tag.seq0 + 1 - params_.backfill);
    std::int64_t newest = static_cast<std::int64_t>(tag.seq0) + floor_div(now_ms - anchor, interval);
    // The division ignores jitter, so the newest record may still be due. At an interval of 1000,
    // 3050 ms after the anchor point to seq0 + 3; if its jitter is 80 it is due at 3080, and seq0
    // + 2 is the newest. One step is enough, as jitter is shorter than an interval.
    if (newest >= first && time_ms(tag, static_cast<std::uint64_t>(newest)) > now_ms) --newest;
    if (newest < first) return {};
    Window w;
    w.max_seq = static_cast<std::uint64_t>(newest);
    w.min_seq = static_cast<std::uint64_t>(
        std::max(first, newest - static_cast<std::int64_t>(params_.history) + 1));
    w.count = w.max_seq - w.min_seq + 1;
    return w;
}

std::optional<std::uint64_t> Generator::restart_in_epoch(const TagModel& tag, std::uint64_t epoch) const {
    // One epoch in every MAX_RUN_EPOCHS restarts whatever the odds, which bounds how far run_start
    // has to look back. An epoch holds at most one restart, at a drawn position inside it.
    bool forced = (epoch + tag.restart_phase) % MAX_RUN_EPOCHS == 0;
    if (!forced && below(hash3(tag.key, RESTART, epoch), 1000) >= tag.restart_permille) return std::nullopt;
    return epoch * RESTART_EPOCH + below(hash3(tag.key, RESTART_AT, epoch), RESTART_EPOCH);
}

bool Generator::restarts_at(const TagModel& tag, std::uint64_t seq) const {
    // A fixed spacing replaces the drawn restarts altogether; run_start makes the same choice, and
    // the two must stay in step.
    if (params_.restart_every != 0) return seq % params_.restart_every == 0;
    auto at = restart_in_epoch(tag, seq / RESTART_EPOCH);
    return at && *at == seq;
}

std::uint64_t Generator::run_start(const TagModel& tag, std::uint64_t seq) const {
    // Rounds down to a multiple: with a restart every 500, sequence 1234 belongs to the run that
    // began at 1000.
    if (params_.restart_every != 0) return seq - seq % params_.restart_every;
    const std::uint64_t epoch = seq / RESTART_EPOCH;
    // A forced restart lies in every MAX_RUN_EPOCHS consecutive epochs, so this ends early.
    for (std::uint64_t back = 0; back <= MAX_RUN_EPOCHS && back <= epoch; ++back) {
        auto at = restart_in_epoch(tag, epoch - back);
        // The restart of the sequence's own epoch may still lie ahead of it; then the search goes
        // on in the epoch before. That is why the loop allows one epoch more than MAX_RUN_EPOCHS.
        if (at && *at <= seq) return *at;
    }
    // No restart up to this sequence: the run counts from 0, which record() treats as having
    // nothing before it.
    return 0;
}

std::string Generator::run_id(const TagModel& tag, std::uint64_t run_start) const {
    // Sixteen hexadecimal digits and the terminating null.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx",
                  static_cast<unsigned long long>(hash3(tag.key, RUN_ID, run_start)));
    return buf;
}

std::optional<Generator::Burst> Generator::burst_of_segment(const TagModel& tag, std::uint64_t segment) const {
    // The draw does not involve a counter, so all burst counters of a tag rise in the same window,
    // and fill_rtt slows the round trips there too.
    if (tag.burst_permille == 0 || below(hash3(tag.key, BURST, segment), 1000) >= tag.burst_permille) {
        return std::nullopt;
    }
    // Windows of at most 43 records starting no later than 48 before the segment's end
    // stay inside their segment.
    Burst b;
    b.first = segment * BURST_SEGMENT + below(hash3(tag.key, BURST_START, segment), BURST_SEGMENT - 48);
    // Both ends are inclusive, so a window holds 4 to 43 records.
    b.last = b.first + 3 + below(hash3(tag.key, BURST_LENGTH, segment), 40);
    return b;
}

bool Generator::in_burst(const TagModel& tag, std::uint64_t seq) const {
    // Looking at one segment is enough, because no window crosses into the next.
    auto b = burst_of_segment(tag, seq / BURST_SEGMENT);
    return b && seq >= b->first && seq <= b->last;
}

std::uint64_t Generator::burst_lambda(const TagModel& tag, std::size_t counter, std::uint64_t segment) const {
    std::uint64_t max = tag.counters[counter].burst_max;
    // Drawn anew per counter and segment, up to and including burst_max; a 0 leaves the counter
    // out of that burst.
    return max == 0 ? 0 : below(hash3(tag.key, LAMBDA + counter, segment), max + 1);
}

// In [0, lambda]; increments are lambda + noise(k+1) - noise(k), so sums telescope.
std::uint64_t Generator::burst_noise(const TagModel& tag, std::size_t counter, std::uint64_t segment,
                                     std::uint64_t lambda, std::uint64_t k) const {
    return below(hash4(tag.key, BURST_NOISE + counter, segment, k), lambda + 1);
}

std::uint64_t Generator::burst_increment(const TagModel& tag, std::size_t counter, std::uint64_t k) const {
    if (tag.counters[counter].burst_max == 0) return 0;
    const std::uint64_t segment = k / BURST_SEGMENT;
    auto b = burst_of_segment(tag, segment);
    if (!b || k < b->first || k > b->last) return 0;
    std::uint64_t lambda = burst_lambda(tag, counter, segment);
    if (lambda == 0) return 0;
    // The single-record form of burst_sum, and it must give the same value as burst_sum over [k,
    // k]. Noise is at most lambda, so the result lies between 0 and 2 * lambda.
    return lambda - burst_noise(tag, counter, segment, lambda, k) + burst_noise(tag, counter, segment, lambda, k + 1);
}

std::uint64_t Generator::burst_sum(const TagModel& tag, std::size_t counter, std::uint64_t a,
                                   std::uint64_t b) const {
    if (tag.counters[counter].burst_max == 0 || a > b) return 0;
    std::uint64_t sum = 0;
    // The work grows with the number of segments touched, not with the records: inside a window
    // only the noise at its two ends is left. Lambda 4 over 10 records, with noise 1 at the start
    // and 3 after the end, gives 40 - 1 + 3 = 42.
    for (std::uint64_t segment = a / BURST_SEGMENT; segment <= b / BURST_SEGMENT; ++segment) {
        auto w = burst_of_segment(tag, segment);
        if (!w) continue;
        std::uint64_t lo = std::max(a, w->first);
        std::uint64_t hi = std::min(b, w->last);
        if (lo > hi) continue;
        std::uint64_t lambda = burst_lambda(tag, counter, segment);
        if (lambda == 0) continue;
        sum += lambda * (hi - lo + 1) - burst_noise(tag, counter, segment, lambda, lo) +
               burst_noise(tag, counter, segment, lambda, hi + 1);
    }
    return sum;
}

std::uint64_t Generator::base(const TagModel& tag, std::size_t counter, std::uint64_t k) const {
    const CounterModel& m = tag.counters[counter];
    if (m.rate == 0 && m.jitter == 0) return 0;
    // rate * k would overflow for fast counters on long histories; split off the whole part.
    const std::uint64_t whole = m.rate / m.divisor;
    const std::uint64_t rest = m.rate % m.divisor;
    // For rate 20,500,000, divisor 1,000,000 and k = 3: 20 * 3 + (1,500,000 + noise) / 1,000,000,
    // which is 61 when the noise is 0. The noise depends only on the tag, the counter and k, so
    // differences between any two positions add up.
    return whole * k + (rest * k + below(hash3(tag.key, BASE_NOISE + counter, k), m.jitter + 1)) / m.divisor;
}

std::uint64_t Generator::uptime_ms(const TagModel& tag, std::uint64_t seq, std::uint64_t run_start) const {
    // The last two terms are the time from boot to the run's first record, 1 ms to one interval,
    // fixed for the run. Uptime then grows by exactly one interval per record, without the jitter
    // of time_ms.
    return (seq - run_start) * params_.interval_ms + 1 + below(hash3(tag.key, BOOT, run_start), params_.interval_ms);
}

void Generator::derive(const TagModel& tag, Record& r) const {
    if (tag.type == StatType::Client) {
        using namespace client_counter;
        r.totals[received] = r.totals[sent] - r.totals[lost];
    } else {
        using namespace server_counter;
        // Reads totals that the callers must have filled in already, so it runs after their
        // counter loops.
        r.totals[packets_sent] = r.totals[packets_received] - r.totals[invalid_key] - r.totals[decode_error];
    }
}

void Generator::fill_rtt(const TagModel& tag, Record& r) const {
    // Server records have no round-trip fields, so theirs are left untouched.
    if (tag.type != StatType::Client) return;
    const std::uint64_t h = hash3(tag.key, RTT_NOISE, r.sequence);
    const std::uint64_t t = hash3(tag.key, RTT_TAIL, r.sequence);
    // A slow swell over some minutes, and congestion during bursts.
    const double period = 600.0 + static_cast<double>(below(tag.key, 1200));
    double scale = 1.0 + 0.08 * std::sin(2.0 * std::numbers::pi * static_cast<double>(r.sequence) / period);
    // Multiplies by 1.50 to 2.99 inside drawn burst windows. Staged episodes do not count as
    // bursts here.
    if (in_burst(tag, r.sequence)) scale *= 1.5 + static_cast<double>(below(h >> 48, 150)) / 100.0;
    const auto center = static_cast<std::uint64_t>(static_cast<double>(tag.rtt_base_ns) * scale) *
                        (1000 + below(h, 120)) / 1000;
    // Each percentile is the one before it plus a positive part, so min < p50 < p90 < p95 < p99 <
    // max holds for any draw.
    auto part = [&](std::uint64_t permille) { return center / 1000 * permille; };
    const std::uint64_t min = part(880 + below(h >> 8, 80));
    const std::uint64_t p50 = min + part(20 + below(h >> 16, 60));
    const std::uint64_t p90 = p50 + part(30 + below(h >> 24, 120));
    const std::uint64_t p95 = p90 + part(10 + below(h >> 32, 80));
    const std::uint64_t p99 = p95 + part(20 + below(t, 300));
    const std::uint64_t max = p99 + part(10 + below(t >> 16, 1000));
    // Placed 10 to 69 % of the way from p50 to p90, so the average stays between the two.
    const std::uint64_t avg = p50 + (p90 - p50) * (10 + below(t >> 32, 60)) / 100;
    // The order has to match RTT_FIELDS, whose positions are used as indexes into this array.
    r.rtt_ns = {avg, min, max, p50, p90, p95, p99};
}

Record Generator::record(const TagModel& tag, std::uint64_t seq) const {
    Record r;
    r.sequence = seq;
    r.run_start = run_start(tag, seq);
    for (std::size_t c = 0; c < counter_count(tag.type); ++c) {
        if (is_derived(tag.type, c)) continue;
        // Subtracting the total just before the run makes the counter start over at the restart
        // while the restart record keeps its own increment. A run from 0 has no earlier position
        // to read.
        std::uint64_t before = r.run_start == 0 ? 0 : base(tag, c, r.run_start - 1);
        r.totals[c] = base(tag, c, seq) - before + burst_sum(tag, c, r.run_start, seq);
        for (const Episode& e : tag.episodes) {
            if (e.counter != c) continue;
            const std::uint64_t lo = std::max(r.run_start, e.first);
            const std::uint64_t hi = std::min(seq, e.last);
            // Swaps the counter's own increments for the episode's where run and episode overlap.
            // If the total is 40, of which 6 fell in the overlap, and the episode gives 30 there,
            // the result is 64. Adding first keeps the intermediate value from wrapping.
            if (lo <= hi) r.totals[c] = r.totals[c] + episode_sum(tag, e, lo, hi) - own_sum(tag, c, lo, hi);
        }
    }
    derive(tag, r);
    r.time_ms = time_ms(tag, seq);
    r.uptime_ms = uptime_ms(tag, seq, r.run_start);
    fill_rtt(tag, r);
    return r;
}

// Has to leave the record exactly as record() would build it for the next sequence, so a change to
// counters, restarts or episodes belongs in both.
void Generator::advance(const TagModel& tag, Record& r) const {
    const std::uint64_t seq = r.sequence + 1;
    const bool fresh = restarts_at(tag, seq);
    if (fresh) r.run_start = seq;
    for (std::size_t c = 0; c < counter_count(tag.type); ++c) {
        if (is_derived(tag.type, c)) continue;
        const Episode* e = tag.episodes.empty() ? nullptr : episode_at(tag, c, seq);
        std::uint64_t inc = e ? episode_sum(tag, *e, seq, seq)
                              : base(tag, c, seq) - base(tag, c, seq - 1) + burst_increment(tag, c, seq);
        // On a restart the total is this record's increment alone, which matches the subtraction
        // record() makes at the start of a run.
        r.totals[c] = fresh ? inc : r.totals[c] + inc;
    }
    // Set before fill_rtt, which draws its noise from the record's sequence.
    r.sequence = seq;
    derive(tag, r);
    r.time_ms = time_ms(tag, seq);
    r.uptime_ms = uptime_ms(tag, seq, r.run_start);
    fill_rtt(tag, r);
}

std::vector<Record> Generator::range(const TagModel& tag, std::uint64_t first, std::uint64_t count) const {
    std::vector<Record> out;
    if (count == 0) return out;
    out.reserve(count);
    out.push_back(record(tag, first));
    for (std::uint64_t i = 1; i < count; ++i) {
        // Steps a copy, so the record already stored keeps its values.
        Record next = out.back();
        advance(tag, next);
        out.push_back(next);
    }
    return out;
}

std::string format_rfc3339_ms(std::int64_t unix_ms) {
    // Rounding down keeps the time of day from going negative: -1 ms becomes day -1 with
    // 86,399,999 ms, which prints as 1969-12-31T23:59:59.999Z.
    std::int64_t days = floor_div(unix_ms, 86'400'000);
    std::int64_t ms_of_day = unix_ms - days * 86'400'000;
    // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
    days += 719468;
    // Days now count from 1 March of year 0, in eras of 400 years or 146,097 days. With years
    // starting in March the leap day comes last, so month lengths follow one formula.
    const std::int64_t era = floor_div(days, 146097);
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    // Months count from March as 0, so 10 and 11 are January and February, which belong to the
    // next calendar year. For 1970-01-01: era 4, year of era 369, day of year 306, month index 10,
    // hence month 1 and year 369 + 1600 + 1 = 1970.
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day),
                  static_cast<long long>(ms_of_day / 3'600'000), static_cast<long long>(ms_of_day / 60'000 % 60),
                  static_cast<long long>(ms_of_day / 1000 % 60), static_cast<long long>(ms_of_day % 1000));
    return buf;
}

}  // namespace brenvik::sim
