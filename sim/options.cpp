/*
 * Turns the command line into a SimOptions, or into an OptionsExit holding the text and exit
 * status with which the process should end. parse_options looks each argument up in the FLAGS
 * table and calls that entry's function, which checks the value and writes it into the options
 * being built. Such a function returns nothing on success and a message on refusal, and the first
 * refusal ends parsing. Rules that span several flags are checked after the last argument, so the
 * order of flags does not affect them. Staged incidents are checked here for form alone, since tag
 * names and newest sequences are not known yet.
 */
#include "sim/options.hpp"

#include "sim/catalogue.hpp"
#include "sim/decimal.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>

namespace brenvik::sim {

// Printed word for word by --help. Its ranges and defaults are plain text, not derived from FLAGS,
// so a changed bound must be edited in both places: "10..3600000" for --interval-ms repeats the
// template arguments of its table entry.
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
    "  --latency-path NAME     delay only the answers of that endpoint (repeatable; names as for\n"
    "                          --fail-path)\n"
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
    "Staged incidents (for tests; records stay computed from seed, tag and sequence):\n"
    "  --stop TAG@MS           TAG takes no record later than MS milliseconds after start: its\n"
    "                          newest sequence stays put, series answers bring nothing new, and\n"
    "                          records and status stay answerable (repeatable)\n"
    "  --unlist-stopped        tags of --stop also leave the tag list from the moment they stop\n"
    "  --burst TAG:COUNTER:FROM-TO[:outage]\n"
    "                          every record of TAG with a sequence from FROM to TO adds a positive\n"
    "                          amount (drawn from the seed) to COUNTER instead of its own increment;\n"
    "                          COUNTER is a loss or error counter (lost, reordered, duplicated,\n"
    "                          send_error, recv_error, invalid_key, decode_error, ...); \"+5\" or\n"
    "                          \"-30\" count from TAG's newest sequence at start; \":outage\" (lost\n"
    "                          only) loses every packet sent (repeatable; ranges of one counter\n"
    "                          must not overlap)\n"
    "  --calm-tags T1,T2       these tags (\"*\" for all) have no loss, errors or bursts of their\n"
    "                          own and restart rarely (about once in 32768 records), so only\n"
    "                          staged bursts show\n"
    "\n"
    "  -h, --help              print this help\n";

namespace {

// Bare names, as the endpoint lists store them. "*" is not among them; endpoint_name accepts it
// separately.
constexpr std::array ENDPOINTS{std::string_view("tags"),   std::string_view("latest"),
                               std::string_view("oldest"), std::string_view("sequence"),
                               std::string_view("status"), std::string_view("series")};

// Status 2 with nothing for stdout. The message goes between "error: " and the hint, so callers
// pass it without a final newline or full stop.
OptionsExit usage_error(const std::string& message) {
    return {2, "", "error: " + message + "\n\nFor more information, try '--help'.\n"};
}

// "series" and "/api/v1/series" name the same endpoint.
std::optional<std::string> endpoint_name(std::string_view s) {
    constexpr std::string_view prefix = "/api/v1/";
    if (s.starts_with(prefix)) s.remove_prefix(prefix.size());
    if (s == "*" || std::find(ENDPOINTS.begin(), ENDPOINTS.end(), s) != ENDPOINTS.end()) return std::string(s);
    return std::nullopt;
}

// Empty pieces are dropped: "a,,b," gives "a" and "b", and an empty string or a lone comma gives
// an empty list, which is not an error.
std::vector<std::string> split_list(std::string_view s) {
    std::vector<std::string> out;
    while (!s.empty()) {
        auto comma = s.find(',');
        // With no comma left, find returned npos and substr takes the whole rest; the break below
        // must come before remove_prefix, since npos + 1 wraps to 0 and the loop would never
        // shorten the text.
        std::string_view piece = s.substr(0, comma);
        if (!piece.empty()) out.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        s.remove_prefix(comma + 1);
    }
    return out;
}

// Stores a flag's value; the usage error when the value is refused.
using Apply = std::optional<std::string> (*)(SimOptions&, std::string_view flag, std::string_view value);

// One row of the flag table. When takes_value is false, apply receives an empty value; the flag
// name passed to it is the part before any '=' and serves for error messages.
struct Flag {
    std::string_view name;
    bool takes_value;
    Apply apply;
};

// Only the common start of the message; callers append ": expected ..." where they can say more.
std::string invalid_value(std::string_view flag, std::string_view value) {
    return "invalid value '" + std::string(value) + "' for '" + std::string(flag) + "'";
}

// Member and both inclusive bounds are template arguments, so each instantiation is a plain
// function whose address fits Apply. It serves only std::uint64_t members directly in SimOptions.
// A repeated flag overwrites the earlier value.
template <std::uint64_t SimOptions::*Member, std::uint64_t Min, std::uint64_t Max>
std::optional<std::string> number(SimOptions& o, std::string_view flag, std::string_view value) {
    const auto v = parse_decimal(value);
    if (!v || *v < Min || *v > Max) {
        return invalid_value(flag, value) + ": expected an integer from " + std::to_string(Min) + " to " +
               std::to_string(Max);
    }
    o.*Member = *v;
    return std::nullopt;
}

// Appends, so repeating the flag adds endpoints where a repeated number flag would replace its
// value. An unknown name is refused and leaves the list as it was.
template <std::vector<std::string> SimOptions::*Member>
std::optional<std::string> endpoint(SimOptions& o, std::string_view flag, std::string_view value) {
    auto name = endpoint_name(value);
    if (!name) return "unknown endpoint '" + std::string(value) + "' for '" + std::string(flag) + "'";
    (o.*Member).push_back(std::move(*name));
    return std::nullopt;
}

// Adds to the list on each use, so "--busy-tags a,b --busy-tags c" holds three tags. Names are not
// checked against the simulated tags, and duplicates are kept.
template <std::vector<std::string> SimOptions::*Member>
std::optional<std::string> tag_list(SimOptions& o, std::string_view, std::string_view value) {
    for (auto& t : split_list(value)) (o.*Member).push_back(std::move(t));
    return std::nullopt;
}

// Fills the same field as --secret, so the later of the two on the command line wins. The file is
// opened in binary mode to keep its bytes unchanged, and just one final newline is removed: a file
// ending in two keeps the first.
std::optional<std::string> secret_file(SimOptions& o, std::string_view, std::string_view value) {
    std::ifstream in{std::string(value), std::ios::binary};
    if (!in.is_open()) return "cannot open the secret file '" + std::string(value) + "'";
    std::string secret((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (secret.ends_with('\n')) secret.pop_back();
    o.secret = std::move(secret);
    return std::nullopt;
}

// Splits at the last '@', so a tag may contain one itself: "a@b@500" stops tag "a@b" after 500 ms.
// An empty tag is refused.
std::optional<std::string> stop(SimOptions& o, std::string_view flag, std::string_view value) {
    const auto at = value.rfind('@');
    // npos has to be ruled out first: npos + 1 wraps to 0, and a bare "500" would then be parsed
    // as the time of a stop without a tag.
    const auto ms = at == std::string_view::npos ? std::nullopt : parse_decimal(value.substr(at + 1));
    if (at == 0 || !ms) return invalid_value(flag, value) + ": expected TAG@MS";
    o.incidents.stops.push_back({std::string(value.substr(0, at)), *ms});
    return std::nullopt;
}

// Counters a burst may name: every counter but the packets themselves.
bool loss_or_error_counter(std::string_view name) {
    // Looks in the client and the server list together because the tag's type is not known here. A
    // counter that exists only for the other type passes, and the generator reports it when it
    // stages the incident.
    auto in = [&](const auto& list) { return std::find(list.begin(), list.end(), name) != list.end(); };
    return (in(CLIENT_COUNTERS) || in(SERVER_COUNTERS)) && name != "sent" && name != "received" &&
           name != "packets_received" && name != "packets_sent";
}

// Far beyond any test's needs, and it keeps a record's sums over a burst cheap.
constexpr std::uint64_t MAX_BURST_LENGTH = 1'000'000;
// Small enough that the int64_t arithmetic on bounds cannot overflow: the widest relative range,
// from -10^15 to +10^15, spans 2 * 10^15, while the type reaches about 9.2 * 10^18.
constexpr std::uint64_t MAX_SEQUENCE = 1'000'000'000'000'000;

// Checks run from the outside in: number of parts, counter, outage suffix, then the range. The
// spec is appended only after all of them pass, so a refused value leaves the options unchanged.
// Overlaps with other bursts are left to the generator, because relative bounds cannot be placed
// yet.
std::optional<std::string> burst(SimOptions& o, std::string_view flag, std::string_view value) {
    std::vector<std::string_view> parts;
    // Unlike split_list this keeps empty parts, so "t:lost:1-5:" yields four parts and is refused
    // below for its empty suffix. Every colon separates, so a tag containing one cannot be named
    // here.
    for (std::string_view rest = value;;) {
        const auto colon = rest.find(':');
        parts.push_back(rest.substr(0, colon));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    const auto refuse = [&](std::string_view why) { return invalid_value(flag, value) + ": " + std::string(why); };
    if (parts.size() < 3 || parts.size() > 4 || parts[0].empty()) {
        return refuse("expected TAG:COUNTER:FROM-TO[:outage]");
    }
    BurstSpec b;
    b.tag = parts[0];
    b.counter = parts[1];
    if (!loss_or_error_counter(b.counter)) return refuse("'" + b.counter + "' is not a loss or error counter");
    if (parts.size() == 4) {
        if (parts[3] != "outage") return refuse("expected ':outage' after the range");
        if (b.counter != "lost") return refuse("only 'lost' has an outage");
        b.outage = true;
    }
    // A sign marks a bound relative to the newest sequence at start; skip it when looking for the dash.
    const std::string_view range = parts[2];
    // Starting at index 1 passes over a leading sign. In "-30-+5" the dash is found at index 3,
    // giving "-30" and "+5"; in "10-20" it is at index 2, giving "10" and "20".
    const auto dash = range.find('-', 1);
    struct Bound {
        std::int64_t value;
        bool relative;
    };
    // The sign decides the kind of bound, not just its value: "+5" is relative and "5" is sequence
    // 5. "+0" and "-0" both mean the newest sequence at start.
    auto bound = [](std::string_view s) -> std::optional<Bound> {
        const bool relative = s.starts_with('+') || s.starts_with('-');
        const auto n = parse_decimal(relative ? s.substr(1) : s);
        if (!n || *n > MAX_SEQUENCE) return std::nullopt;
        const auto v = static_cast<std::int64_t>(*n);
        return Bound{s.starts_with('-') ? -v : v, relative};
    };
    const auto from = dash == std::string_view::npos ? std::nullopt : bound(range.substr(0, dash));
    const auto to = dash == std::string_view::npos ? std::nullopt : bound(range.substr(dash + 1));
    // Mixed bounds such as "10-+5" are refused: an absolute and a relative bound cannot be ordered
    // or measured against each other before the newest sequence is known.
    if (!from || !to || from->relative != to->relative) {
        return refuse("expected FROM-TO, both sequences or both relative (\"-30-+5\")");
    }
    // The order test comes first, so the difference is not negative when it is cast to unsigned.
    // Both ends are inclusive, so the length is the difference plus one: 1-1000000 differs by
    // 999999 and passes, 1-1000001 differs by 1000000 and is refused.
    if (from->value > to->value || static_cast<std::uint64_t>(to->value - from->value) >= MAX_BURST_LENGTH) {
        return refuse("expected FROM no later than TO, and at most 1000000 sequences");
    }
    // Testing FROM is enough, as TO is already known to be no smaller. Relative bounds are exempt
    // because zero and negative values are valid offsets.
    if (!from->relative && from->value < 1) return refuse("sequences start at 1");
    b.from = from->value;
    b.to = to->value;
    b.relative = from->relative;
    o.incidents.bursts.push_back(std::move(b));
    return std::nullopt;
}

// "500:900" sets both ends, "500:" leaves the end unset for a window that stays open, and
// "500:500" is accepted because the end may equal the start.
std::optional<std::string> fault_window(SimOptions& o, std::string_view flag, std::string_view value) {
    const auto colon = value.find(':');
    const auto from = parse_decimal(value.substr(0, colon));
    std::optional<std::uint64_t> until;
    // until stays empty both when nothing follows the colon and when the text there is not a
    // number. The condition below tells them apart by asking whether any text follows: the first
    // means no end, the second is refused.
    if (colon != std::string_view::npos && colon + 1 < value.size()) until = parse_decimal(value.substr(colon + 1));
    if (colon == std::string_view::npos || !from || (colon + 1 < value.size() && (!until || *until < *from))) {
        return invalid_value(flag, value) + ": expected A:B or A:";
    }
    o.faults_from_ms = *from;
    o.faults_until_ms = until;
    return std::nullopt;
}

// Every flag but -h/--help, each once: a flag missing here is refused as unexpected.
constexpr std::array FLAGS{
    Flag{"--listen", true,
         [](SimOptions& o, std::string_view, std::string_view v) -> std::optional<std::string> {
             // Stored as text; main parses the address and reports a bad one.
             o.listen = v;
             return std::nullopt;
         }},
    Flag{"--secret", true,
         [](SimOptions& o, std::string_view, std::string_view v) -> std::optional<std::string> {
             o.secret = std::string(v);
             return std::nullopt;
         }},
    Flag{"--secret-file", true, &secret_file},
    Flag{"--servers", true, &number<&SimOptions::servers, 0, 1'000'000>},
    Flag{"--clients", true, &number<&SimOptions::clients, 0, 1'000'000>},
    Flag{"--seed", true, &number<&SimOptions::seed, 0, UINT64_MAX>},
    Flag{"--interval-ms", true, &number<&SimOptions::interval_ms, 10, 3'600'000>},
    Flag{"--history", true, &number<&SimOptions::history, 1, 10'000'000>},
    Flag{"--backfill", true, &number<&SimOptions::backfill, 0, 10'000'000>},
    Flag{"--restart-every", true, &number<&SimOptions::restart_every, 0, 1'000'000>},
    Flag{"--threads", true,
         [](SimOptions& o, std::string_view flag, std::string_view v) -> std::optional<std::string> {
             // Not an instance of number, because the field is an unsigned and not a
             // std::uint64_t. 0 is let through: main replaces it with the processor count.
             const auto n = parse_decimal(v);
             if (!n || *n > 256) return invalid_value(flag, v);
             o.threads = static_cast<unsigned>(*n);
             return std::nullopt;
         }},
    Flag{"--latency-ms", true, &number<&SimOptions::latency_ms, 0, 600'000>},
    Flag{"--latency-path", true, &endpoint<&SimOptions::latency_paths>},
    Flag{"--fail-status", true,
         [](SimOptions& o, std::string_view flag, std::string_view v) -> std::optional<std::string> {
             // Setting the field at all is what marks the flag as given, which the check after the
             // parsing loop in parse_options relies on.
             const auto n = parse_decimal(v);
             if (!n || *n < 200 || *n > 599) return invalid_value(flag, v) + ": expected 200..599";
             o.fail_status = static_cast<unsigned>(*n);
             return std::nullopt;
         }},
    Flag{"--fail-path", true, &endpoint<&SimOptions::fail_paths>},
    Flag{"--fail-tags", true, &tag_list<&SimOptions::fail_tags>},
    Flag{"--fail-body", true,
         [](SimOptions& o, std::string_view, std::string_view v) -> std::optional<std::string> {
             o.fail_body = v;
             return std::nullopt;
         }},
    Flag{"--malformed", true, &endpoint<&SimOptions::malformed_paths>},
    Flag{"--fault-window", true, &fault_window},
    Flag{"--busy-tags", true, &tag_list<&SimOptions::busy_tags>},
    Flag{"--failed-tags", true, &tag_list<&SimOptions::failed_tags>},
    Flag{"--invalid-tags", false,
         [](SimOptions& o, std::string_view, std::string_view) -> std::optional<std::string> {
             o.invalid_tags = true;
             return std::nullopt;
         }},
    Flag{"--stop", true, &stop},
    Flag{"--unlist-stopped", false,
         [](SimOptions& o, std::string_view, std::string_view) -> std::optional<std::string> {
             // Takes effect on the tags of --stop; the need for at least one is checked after the
             // loop, so either flag may come first.
             o.unlist_stopped = true;
             return std::nullopt;
         }},
    Flag{"--burst", true, &burst},
    Flag{"--calm-tags", true,
         [](SimOptions& o, std::string_view, std::string_view v) -> std::optional<std::string> {
             // Repeats tag_list's loop because calm_tags sits inside incidents, and a pointer to a
             // SimOptions member cannot name a field of a nested struct.
             for (auto& t : split_list(v)) o.incidents.calm_tags.push_back(std::move(t));
             return std::nullopt;
         }},
};

}  // namespace

// Expects the arguments without the program name. The first problem met, from left to right,
// decides the result; --help ends parsing at once, so it wins over mistakes after it but not over
// those before it.
std::variant<SimOptions, OptionsExit> parse_options(std::span<const std::string_view> args) {
    SimOptions o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view name = args[i];
        std::optional<std::string_view> inline_value;
        // Splits at the first '=' only, so "--secret=a=b" gives the value "a=b". Arguments without
        // the leading "--" are not split.
        if (auto eq = name.find('='); name.starts_with("--") && eq != std::string_view::npos) {
            inline_value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        if (name == "-h" || name == "--help") return OptionsExit{0, std::string(SIM_HELP), ""};
        // Names must match in full; abbreviations are refused, and so are positional arguments,
        // since no entry matches them.
        const auto flag = std::find_if(FLAGS.begin(), FLAGS.end(), [&](const Flag& f) { return f.name == name; });
        if (flag == FLAGS.end()) return usage_error("unexpected argument '" + std::string(args[i]) + "'");
        std::string_view value;
        if (!flag->takes_value) {
            if (inline_value) return usage_error(std::string(name) + " takes no value");
        } else if (inline_value) {
            value = *inline_value;
        } else if (i + 1 < args.size()) {
            // The next argument is taken as the value whatever it looks like: "--fail-body --seed"
            // sets the body to "--seed". Advancing i here keeps the loop from reading it again as
            // a flag.
            value = args[++i];
        } else {
            return usage_error("a value is required for '" + std::string(name) + "'");
        }
        if (auto error = flag->apply(o, name, value)) return usage_error(*error);
    }
    // Both sides must agree: a status with nothing to apply it to is refused, and so are paths or
    // tags without a status. Lists are judged by content, so "--fail-tags ," counts as absent.
    if (o.fail_status.has_value() != (!o.fail_paths.empty() || !o.fail_tags.empty())) {
        return usage_error("--fail-status needs --fail-path or --fail-tags, and they need it");
    }
    if (o.unlist_stopped && o.incidents.stops.empty()) return usage_error("--unlist-stopped needs --stop");
    // Clamped after the loop so the order of the two flags does not matter. It also covers the
    // default: "--history 100" alone brings the back-fill of 3600 down to 100.
    o.backfill = std::min(o.backfill, o.history);
    return o;
}

}  // namespace brenvik::sim
