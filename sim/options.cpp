#include "options.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <iterator>

namespace brenvik::sim {

const std::string_view SIM_HELP =
    "morvantile-sim: a stand-in for the Morvantile statistics service (demo and tests)\n"
    "\n"
    "Usage: morvantile-sim [OPTIONS]\n"
    "\n"
    "Serves GET /api/v1/{tags,latest,oldest,sequence,status} and POST /api/v1/series with\n"
    "simulated probe data. Records are computed from (seed, tag, sequence): the same seed\n"
    "gives the same data; only timestamps follow the wall clock. Unknown tags answer\n"
    "{\"records\":[]} (no metadata), {\"status\":null}, or appear in a series answer's\n"
    "`missing` list. Bad queries and bodies answer 400 with {\"error\":...}. A record\n"
    "answer holds at most 20000 records. BRENVIK_LOG=debug logs every request.\n"
    "\n"
    "Options:\n"
    "  --listen ADDR:PORT      address to serve on [default: 127.0.0.1:3000]\n"
    "  --secret S              require \"Authorization: Basic base64(brenvik:S)\"; others get 401\n"
    "  --secret-file PATH      the same, with S read from a file (one trailing newline dropped),\n"
    "                          which keeps it out of the process list\n"
    "  --servers N             number of server tags [default: 16]\n"
    "  --clients N             number of client tags [default: 48]\n"
    "  --seed N                seed of all simulated data [default: 1]\n"
    "  --interval-ms N         time between a tag's records, 10..3600000 [default: 1000]\n"
    "  --history N             records held per tag; the oldest sequence advances [default: 3600]\n"
    "  --backfill N            records held per tag at start, at most --history [default: 3600]\n"
    "  --restart-every N       every probe restarts at the sequences divisible by N (a new run,\n"
    "                          counters from zero); 0 for occasional restarts at random [default: 0]\n"
    "  --threads N             worker threads, 0 for one per processor [default: 0]\n"
    "\n"
    "Fault injection (for tests):\n"
    "  --latency-ms N          delay every answer by N milliseconds\n"
    "  --fail-status CODE      answer CODE (200..599) on the endpoints named by --fail-path and\n"
    "                          to the requests naming a tag of --fail-tags\n"
    "  --fail-path NAME        endpoint to fail: tags, latest, oldest, sequence, status, series\n"
    "                          or * for all (repeatable; \"/api/v1/NAME\" also accepted)\n"
    "  --fail-tags T1,T2       fail any request whose `tag` parameter, or one of whose series\n"
    "                          cursors, names one of these tags (with --fail-status)\n"
    "  --fail-body TEXT        body of the failing answers [default: simulated failure]\n"
    "  --malformed NAME        answer 200 with malformed JSON on that endpoint (repeatable)\n"
    "  --fault-window A:B      inject --fail-status and --malformed faults only from A to B\n"
    "                          milliseconds after start (\"A:\" for no end), so a test can watch a\n"
    "                          failure begin and end [default: 0: the whole run]\n"
    "  --busy-tags T1,T2       tags reported in a series answer's `busy` list\n"
    "  --failed-tags T1,T2     tags reported in a series answer's `failed` list\n"
    "  --invalid-tags          also list tags that break the tag rule (a space, 65 characters,\n"
    "                          markup characters) in both tag lists\n"
    "\n"
    "  -h, --help              print this help\n";

namespace {

constexpr std::array ENDPOINTS{std::string_view("tags"),   std::string_view("latest"),
                               std::string_view("oldest"), std::string_view("sequence"),
                               std::string_view("status"), std::string_view("series")};

OptionsExit usage_error(const std::string& message) {
    return {2, "", "error: " + message + "\n\nFor more information, try '--help'.\n"};
}

std::optional<std::uint64_t> parse_u64(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// "series" and "/api/v1/series" name the same endpoint.
std::optional<std::string> endpoint_name(std::string_view s) {
    constexpr std::string_view prefix = "/api/v1/";
    if (s.starts_with(prefix)) s.remove_prefix(prefix.size());
    if (s == "*" || std::find(ENDPOINTS.begin(), ENDPOINTS.end(), s) != ENDPOINTS.end()) return std::string(s);
    return std::nullopt;
}

std::vector<std::string> split_list(std::string_view s) {
    std::vector<std::string> out;
    while (!s.empty()) {
        auto comma = s.find(',');
        std::string_view piece = s.substr(0, comma);
        if (!piece.empty()) out.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        s.remove_prefix(comma + 1);
    }
    return out;
}

struct Number {
    std::string_view flag;
    std::uint64_t SimOptions::*member;
    std::uint64_t min;
    std::uint64_t max;
};

constexpr std::array NUMBERS{
    Number{"--servers", &SimOptions::servers, 0, 1'000'000},
    Number{"--clients", &SimOptions::clients, 0, 1'000'000},
    Number{"--seed", &SimOptions::seed, 0, UINT64_MAX},
    Number{"--interval-ms", &SimOptions::interval_ms, 10, 3'600'000},
    Number{"--history", &SimOptions::history, 1, 10'000'000},
    Number{"--backfill", &SimOptions::backfill, 0, 10'000'000},
    Number{"--latency-ms", &SimOptions::latency_ms, 0, 600'000},
    Number{"--restart-every", &SimOptions::restart_every, 0, 1'000'000},
};

}  // namespace

std::variant<SimOptions, OptionsExit> parse_options(std::span<const std::string_view> args) {
    SimOptions o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view flag = args[i];
        std::optional<std::string_view> inline_value;
        if (auto eq = flag.find('='); flag.starts_with("--") && eq != std::string_view::npos) {
            inline_value = flag.substr(eq + 1);
            flag = flag.substr(0, eq);
        }
        if (flag == "-h" || flag == "--help") return OptionsExit{0, std::string(SIM_HELP), ""};
        if (flag == "--invalid-tags") {
            if (inline_value) return usage_error("--invalid-tags takes no value");
            o.invalid_tags = true;
            continue;
        }
        constexpr std::array VALUE_FLAGS{
            std::string_view("--listen"),      std::string_view("--secret"),    std::string_view("--secret-file"),
            std::string_view("--threads"),     std::string_view("--fail-status"), std::string_view("--fail-path"),
            std::string_view("--malformed"),   std::string_view("--fail-body"), std::string_view("--busy-tags"),
            std::string_view("--failed-tags"), std::string_view("--fail-tags"),   std::string_view("--fault-window")};
        bool known = std::find(VALUE_FLAGS.begin(), VALUE_FLAGS.end(), flag) != VALUE_FLAGS.end() ||
                     std::any_of(NUMBERS.begin(), NUMBERS.end(), [&](const Number& x) { return x.flag == flag; });
        if (!known) return usage_error("unexpected argument '" + std::string(args[i]) + "'");
        std::string_view value;
        if (inline_value) {
            value = *inline_value;
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            return usage_error("a value is required for '" + std::string(flag) + "'");
        }

        if (auto n = std::find_if(NUMBERS.begin(), NUMBERS.end(), [&](const Number& x) { return x.flag == flag; });
            n != NUMBERS.end()) {
            auto v = parse_u64(value);
            if (!v || *v < n->min || *v > n->max) {
                return usage_error("invalid value '" + std::string(value) + "' for '" + std::string(flag) +
                                   "': expected an integer from " + std::to_string(n->min) + " to " +
                                   std::to_string(n->max));
            }
            o.*(n->member) = *v;
        } else if (flag == "--listen") {
            o.listen = value;
        } else if (flag == "--secret") {
            o.secret = std::string(value);
        } else if (flag == "--secret-file") {
            std::ifstream in{std::string(value), std::ios::binary};
            if (!in.is_open()) return usage_error("cannot open the secret file '" + std::string(value) + "'");
            std::string secret((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (secret.ends_with('\n')) secret.pop_back();
            o.secret = std::move(secret);
        } else if (flag == "--threads") {
            auto v = parse_u64(value);
            if (!v || *v > 256) return usage_error("invalid value '" + std::string(value) + "' for '--threads'");
            o.threads = static_cast<unsigned>(*v);
        } else if (flag == "--fail-status") {
            auto v = parse_u64(value);
            if (!v || *v < 200 || *v > 599) {
                return usage_error("invalid value '" + std::string(value) + "' for '--fail-status': expected 200..599");
            }
            o.fail_status = static_cast<unsigned>(*v);
        } else if (flag == "--fail-path" || flag == "--malformed") {
            auto name = endpoint_name(value);
            if (!name) return usage_error("unknown endpoint '" + std::string(value) + "' for '" + std::string(flag) + "'");
            (flag == "--fail-path" ? o.fail_paths : o.malformed_paths).push_back(*name);
        } else if (flag == "--fail-body") {
            o.fail_body = value;
        } else if (flag == "--fault-window") {
            auto colon = value.find(':');
            auto from = parse_u64(value.substr(0, colon));
            std::optional<std::uint64_t> until;
            if (colon != std::string_view::npos && colon + 1 < value.size()) until = parse_u64(value.substr(colon + 1));
            if (colon == std::string_view::npos || !from ||
                (colon + 1 < value.size() && (!until || *until < *from))) {
                return usage_error("invalid value '" + std::string(value) + "' for '--fault-window': expected A:B or A:");
            }
            o.faults_from_ms = *from;
            o.faults_until_ms = until;
        } else if (flag == "--fail-tags") {
            for (auto& t : split_list(value)) o.fail_tags.push_back(std::move(t));
        } else if (flag == "--busy-tags") {
            for (auto& t : split_list(value)) o.busy_tags.push_back(std::move(t));
        } else {  // --failed-tags
            for (auto& t : split_list(value)) o.failed_tags.push_back(std::move(t));
        }
    }
    if (o.fail_status.has_value() != (!o.fail_paths.empty() || !o.fail_tags.empty())) {
        return usage_error("--fail-status needs --fail-path or --fail-tags, and they need it");
    }
    o.backfill = std::min(o.backfill, o.history);
    return o;
}

}  // namespace brenvik::sim
