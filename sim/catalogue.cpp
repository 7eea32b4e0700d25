/*
 * Derives each simulated tag's constant parameters from the seed, the type and the tag's index, so
 * the same arguments give the same tags. build_tags hashes these into the tag's key and draws
 * everything else from that key, with a separate stream for each purpose. The profile comes first,
 * since it decides which counters rise, burst or restart often. The counters that subtract from
 * the packets are then cut down by fit until the derived counter cannot fall.
 */
#include "sim/catalogue.hpp"

#include "sim/hash.hpp"

#include <cstdio>

namespace brenvik::sim {

namespace {

constexpr std::array SITES{"fra", "ams", "lhr", "cdg", "iad", "ord", "sfo", "sea", "nrt",
                           "sin", "syd", "gru", "jnb", "waw", "mad", "arn"};
constexpr std::array ROLES{"edge", "core", "relay", "probe"};
constexpr std::array CLIENT_KINDS{"lab_client", "home-probe", "office_gw", "mobile-agent", "branch_rtr"};

// Streams of the tag-level parameters (distinct inputs to the hash).
enum Stream : std::uint64_t { PROFILE = 1, SEQ0, PHASE, RTT, RESTART_PHASE, RATE, BURSTS };

std::string server_name(std::uint64_t i) {
    // Sites turn fastest, then roles, then the number: 16 sites and 4 roles make 64 names per
    // number. Index 17 is core-ams-01, and index 64 is edge-fra-02.
    const std::uint64_t per_number = SITES.size() * ROLES.size();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s-%s-%02llu", ROLES[(i / SITES.size()) % ROLES.size()], SITES[i % SITES.size()],
                  static_cast<unsigned long long>(i / per_number + 1));
    return buf;
}

std::string client_name(std::uint64_t i) {
    char buf[64];
    // Index 7 is office_gw_002: kind 7 % 5 = 2, number 7 / 5 + 1 = 2.
    std::snprintf(buf, sizeof buf, "%s_%03llu", CLIENT_KINDS[i % CLIENT_KINDS.size()],
                  static_cast<unsigned long long>(i / CLIENT_KINDS.size() + 1));
    return buf;
}

Profile pick_profile(StatType type, std::uint64_t h) {
    // Percentages: clients are 65 healthy, 17 lossy, 10 flaky and 8 erroring; servers are 72
    // healthy, 14 erroring and 14 flaky, never lossy.
    std::uint64_t p = below(h, 100);
    if (type == StatType::Client) {
        return p < 65 ? Profile::Healthy : p < 82 ? Profile::Lossy : p < 92 ? Profile::Flaky : Profile::Erroring;
    }
    return p < 72 ? Profile::Healthy : p < 86 ? Profile::Erroring : Profile::Flaky;
}

// A steady counter of `per_s` events per second on average, given in thousandths.
CounterModel steady(std::uint64_t per_s_milli, std::uint64_t interval_ms, std::uint64_t jitter_percent) {
    CounterModel m;
    // Thousandths per second times milliseconds give millionths of an event, hence the divisor.
    // Five events a second (5000) at a 1000 ms interval make a rate of 5,000,000, or 5 per record.
    // The jitter percentage must not pass 100, or base_increment_min would wrap.
    m.rate = per_s_milli * interval_ms;
    m.jitter = m.rate * jitter_percent / 100;
    m.divisor = 1'000'000;
    return m;
}

// Shrinks the models of `parts` until their largest summed increment fits into `room`,
// so a derived counter (received = sent - lost) never goes backwards.
void fit(TagModel& t, std::initializer_list<std::size_t> parts, std::uint64_t room) {
    auto worst = [&] {
        std::uint64_t sum = 0;
        // A burst increment reaches twice its mean, and the mean can be as high as burst_max, so
        // the bound counts burst_max twice.
        for (auto c : parts) sum += base_increment_max(t.counters[c]) + 2 * t.counters[c].burst_max;
        return sum;
    };
    while (worst() > room) {
        bool shrunk = false;
        for (auto c : parts) {
            if (t.counters[c].burst_max > 0) {
                t.counters[c].burst_max /= 2;
                shrunk = true;
            }
        }
        // Once no burst is left to halve, the steady parts alone are too large, so the counters
        // are switched off. Their worst case is then 0, which ends the loop for any room. At 5
        // packets a second and a 100 ms interval, sent may rise by 0, so lost is cleared.
        if (!shrunk) {
            for (auto c : parts) t.counters[c] = CounterModel{};
        }
    }
}

void client_counters(TagModel& t, std::uint64_t interval_ms) {
    using namespace client_counter;
    auto h = [&](std::uint64_t c) { return hash3(t.key, RATE, c); };
    const std::uint64_t pps = 5 + below(h(sent), 46);
    t.counters[sent] = steady(pps * 1000, interval_ms, 10);
    // Burst sizes below follow the packets of one interval; rounded down, this can be 0 for short
    // intervals.
    const std::uint64_t per_interval = pps * interval_ms / 1000;
    switch (t.profile) {
    case Profile::Healthy: break;
    case Profile::Lossy:
        t.burst_permille = 250 + static_cast<std::uint32_t>(below(hash2(t.key, BURSTS), 200));
        t.counters[lost] = steady(pps * (1 + below(h(lost), 4)), interval_ms, 100);  // 0.1-0.4 % background
        // Since an increment can be twice this, a burst may lose up to about half of the
        // interval's packets.
        t.counters[lost].burst_max = per_interval / 4;
        t.counters[reordered].burst_max = per_interval / 8 + 1;
        t.counters[duplicated].burst_max = 1 + below(h(duplicated), 3);
        t.counters[icmp_host].burst_max = below(h(icmp_host), 3);
        t.counters[too_low] = steady(below(h(too_low), 50), interval_ms, 100);
        break;
    case Profile::Flaky:
        t.restart_permille = 500;
        t.counters[too_high] = steady(below(h(too_high), 30), interval_ms, 100);
        break;
    case Profile::Erroring:
        t.burst_permille = 300;
        t.counters[send_error].burst_max = 1 + below(h(send_error), 5);
        t.counters[recv_error].burst_max = 1 + below(h(recv_error), 5);
        t.counters[icmp_port].burst_max = 1 + below(h(icmp_port), 4);
        t.counters[icmp_network].burst_max = below(h(icmp_network), 2);
        break;
    }
    // Must come after the profile has set its counters. The room is the smallest rise of sent, so
    // even the largest loss in one record leaves received no lower than before.
    fit(t, {lost}, base_increment_min(t.counters[sent]));
}

void server_counters(TagModel& t, std::uint64_t interval_ms) {
    using namespace server_counter;
    auto h = [&](std::uint64_t c) { return hash3(t.key, RATE, c); };
    const std::uint64_t pps = 200 + below(h(packets_received), 4800);
    t.counters[packets_received] = steady(pps * 1000, interval_ms, 20);
    switch (t.profile) {
    case Profile::Healthy:
    case Profile::Lossy: break;
    case Profile::Erroring:
        t.burst_permille = 300;
        t.counters[recv_error].burst_max = 1 + below(h(recv_error), 6);
        t.counters[send_error].burst_max = below(h(send_error), 4);
        t.counters[decode_error] = steady(pps / 4, interval_ms, 100);  // 0.025 % background
        t.counters[decode_error].burst_max = 2;
        break;
    case Profile::Flaky:
        t.restart_permille = 500;
        t.counters[invalid_key] = steady(pps / 2, interval_ms, 100);
        break;
    }
    // Both counters are subtracted from the same packets, so they share one room and shrink
    // together.
    fit(t, {invalid_key, decode_error}, base_increment_min(t.counters[packets_received]));
}

}  // namespace

std::uint64_t base_increment_max(const CounterModel& m) {
    // The added 1 below covers rounding: at rate 500,000 and divisor 1,000,000 the total gains one
    // every second record, though the quotient is 0. A counter switched off must report 0 instead,
    // or fit would not end.
    if (m.rate == 0 && m.jitter == 0) return 0;
    return (m.rate + m.jitter) / m.divisor + 1;
}

std::uint64_t base_increment_min(const CounterModel& m) { return (m.rate - m.jitter) / m.divisor; }

std::vector<TagModel> build_tags(StatType type, std::uint64_t count, std::uint64_t seed, std::uint64_t interval_ms,
                                 std::uint64_t backfill) {
    std::vector<TagModel> tags;
    tags.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        TagModel t;
        t.type = type;
        t.name = type == StatType::Client ? client_name(i) : server_name(i);
        // The type is part of the hash, so a client and a server with the same index get unrelated
        // data.
        t.key = hash3(seed, static_cast<std::uint64_t>(type) + 1, i);
        t.profile = pick_profile(type, hash2(t.key, PROFILE));
        // Sequences differ per tag and leave room below the back-filled history.
        t.seq0 = backfill + 100'000 + below(hash2(t.key, SEQ0), 900'000);
        // At least an eighth of an interval, so the newest record's jittered time is never in the future.
        t.phase_ms = interval_ms / 8 + below(hash2(t.key, PHASE), interval_ms - interval_ms / 8);
        std::uint64_t rtt = hash2(t.key, RTT);
        switch (below(rtt, 3)) {
        case 0: t.rtt_base_ns = 150'000 + below(rtt >> 8, 1'850'000); break;        // same site
        case 1: t.rtt_base_ns = 5'000'000 + below(rtt >> 8, 35'000'000); break;     // same region
        default: t.rtt_base_ns = 80'000'000 + below(rtt >> 8, 170'000'000); break;  // other continent
        }
        // A default that the Flaky profile raises to 500 in the calls below, so it has to be set
        // before them.
        t.restart_permille = 15;
        t.restart_phase = static_cast<std::uint32_t>(hash2(t.key, RESTART_PHASE));
        if (type == StatType::Client) {
            client_counters(t, interval_ms);
        } else {
            server_counters(t, interval_ms);
        }
        tags.push_back(std::move(t));
    }
    return tags;
}

std::vector<std::string> invalid_tag_names() {
    return {"bad tag", std::string(65, 'x'), "<b>bold</b>", "quote\"amp&lt;", "", "caf\xc3\xa9-01"};
}

}  // namespace brenvik::sim
