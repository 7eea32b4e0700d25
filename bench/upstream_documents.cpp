/*
 * Builds two JSON texts in memory: one of full per-record statistics objects, one of per-tag
 * entries whose fields are parallel columns. Both are appended piece by piece to a string, with
 * snprintf for the fixed layouts. Each call starts its own generator from the same seed, so calls
 * share no state and repeating one with the same arguments gives the same text.
 */
#include "bench/upstream_documents.hpp"

#include <cstdint>
#include <cstdio>

namespace brenvik::bench {

namespace {
// A small fixed generator, so every run measures the same bytes.
struct Lcg {
    std::uint64_t s = 0x9e3779b97f4a7c15ULL;
    std::uint64_t next(std::uint64_t bound) {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        // Takes the high bits because the low bits of a generator modulo 2^64 repeat with short
        // periods. The result lies in 0 to bound - 1, so bound must not be 0.
        return (s >> 33) % bound;
    }
};
}  // namespace

std::string client_latest_document(int records) {
    Lcg rng;
    std::string out = "{\"records\":[";
    char buf[1024];
    for (int i = 0; i < records; ++i) {
        std::uint64_t seq = 100000 + static_cast<std::uint64_t>(i);
        // Grows by 10 per record like a running counter. It starts at 1000000 while lost stays
        // below 50, so the unsigned sent - lost cannot wrap.
        std::uint64_t sent = 10 * seq;
        std::uint64_t lost = rng.next(50);
        // snprintf cuts off whatever exceeds buf, which would break the JSON, so added fields must
        // still fit.
        std::snprintf(
            buf, sizeof buf,
            "%s{\"timestamp\":\"2026-01-01T%02d:%02d:%02d.000Z\",\"event\":\"stats\",\"tag\":\"lab-client-07\","
            "\"sequence\":%llu,\"uptime_ms\":%llu,\"sent\":%llu,\"received\":%llu,\"rtt_avg_ns\":%llu,"
            "\"rtt_min_ns\":%llu,\"rtt_max_ns\":%llu,\"rtt_p50_ns\":%llu,\"rtt_p90_ns\":%llu,\"rtt_p95_ns\":%llu,"
            "\"rtt_p99_ns\":%llu,\"lost\":%llu,\"reordered\":%llu,\"duplicated\":%llu,\"too_low\":0,\"too_high\":0,"
            "\"send_error\":%llu,\"recv_error\":%llu,\"icmp_port_unreachable\":0,\"icmp_host_unreachable\":%llu,"
            "\"icmp_network_unreachable\":0}",
            i ? "," : "", i / 3600 % 24, i / 60 % 60, i % 60, static_cast<unsigned long long>(seq),
            static_cast<unsigned long long>(seq * 1000), static_cast<unsigned long long>(sent),
            static_cast<unsigned long long>(sent - lost), static_cast<unsigned long long>(400000 + rng.next(200000)),
            static_cast<unsigned long long>(300000 + rng.next(50000)),
            static_cast<unsigned long long>(900000 + rng.next(900000)),
            static_cast<unsigned long long>(400000 + rng.next(100000)),
            static_cast<unsigned long long>(600000 + rng.next(100000)),
            static_cast<unsigned long long>(700000 + rng.next(100000)),
            static_cast<unsigned long long>(800000 + rng.next(100000)), static_cast<unsigned long long>(lost),
            static_cast<unsigned long long>(rng.next(5)), static_cast<unsigned long long>(rng.next(3)),
            static_cast<unsigned long long>(rng.next(2)), static_cast<unsigned long long>(rng.next(2)),
            static_cast<unsigned long long>(rng.next(2)));
        out += buf;
    }
    // Fixed text, independent of records: 100599 is the last sequence written when records is 600
    // (100000 + 599).
    out += "],\"metadata\":{\"capacity\":100000,\"min_sequence\":1,\"max_sequence\":100599,\"count\":100000}}";
    return out;
}

std::string series_document(int tags, int rows) {
    Lcg rng;
    std::string out = "{\"fields\":[\"lost\",\"sent\",\"received\",\"rtt_avg_ns\"],\"series\":[";
    // Starts with a comma, so it can only follow an earlier member of the entry. Calls value once
    // per row in order; the random columns draw from the one rng, so reordering them changes the
    // bytes.
    auto column = [&](const char* name, auto value) {
        out += ",\"";
        out += name;
        out += "\":[";
        for (int r = 0; r < rows; ++r) {
            if (r) out += ',';
            out += std::to_string(value(r));
        }
        out += ']';
    };
    for (int t = 0; t < tags; ++t) {
        char head[512];
        std::snprintf(head, sizeof head,
                      "%s{\"tag\":\"edge-%02d\",\"cursor\":%d,\"run\":\"0123456789abcd%02x\",\"reset\":false,"
                      "\"next\":\"edge-%02d:0123456789abcd%02x:%d\",\"min_sequence\":1,\"max_sequence\":%d,"
                      "\"gap\":false,\"truncated\":false,\"t0\":\"2026-01-01T00:00:00Z\"",
                      t ? "," : "", t, 1000 + rows, t, t, t, 1000 + rows, 1000 + rows);
        out += head;
        column("sequence", [](int r) { return 1000 + r; });
        column("dt_ms", [](int r) { return 1000 * r; });
        out += ",\"restart\":[";
        // Written by hand because std::to_string in column would turn false into 0.
        for (int r = 0; r < rows; ++r) out += r ? ",false" : "false";
        out += ']';
        column("lost", [&](int) { return rng.next(3); });
        column("sent", [&](int) { return 10 + rng.next(2); });
        // Gives 9 or 10, never above sent, which is 10 or 11.
        column("received", [&](int) { return 9 + rng.next(2); });
        column("rtt_avg_ns", [&](int) { return 400000 + rng.next(200000); });
        out += '}';
    }
    out += "],\"missing\":[],\"busy\":[],\"failed\":[]}";
    return out;
}

}  // namespace brenvik::bench
