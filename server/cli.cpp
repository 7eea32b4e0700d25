/*
 * Turns the program's arguments into either a filled Cli or an Exit carrying a status code and the
 * text to print. parse() walks the arguments once from left to right and returns at the first one
 * that settles the outcome, so help, version and errors depend on order: a bad argument before
 * `--help` wins over it. Errors are built by usage_error() or error() with status 2, while help
 * and version use status 0. Only an unknown option goes through suggestion(), which ranks the
 * known names with jaro().
 */
#include "server/cli.hpp"

#include "server/identity.hpp"

#include <algorithm>
#include <array>

namespace brenvik::cli {
namespace {

// This form and the next are quoted in error messages; both help texts spell them out again, so a
// change has to be made in each place.
constexpr std::string_view CONFIG_FORM = "--config [<CONFIG>]";
constexpr std::string_view LOG_FORMAT_FORM = "--log-format <LOG_FORMAT>";
constexpr std::string_view CONFIG_HELP = "Path to JSON configuration file (no arg = print template and exit)";
constexpr std::string_view LOG_FORMAT_HELP =
    "Log output format: \"pretty\" (human-readable) or \"json\" (structured)";
constexpr std::string_view POSSIBLE = "[possible values: pretty, json]";
constexpr std::string_view USAGE = "Usage: brenvik [OPTIONS]";
constexpr std::string_view TRY_HELP = "For more information, try '--help'.\n";

std::string short_help() {
    std::string s = "Statistics dashboard for morvantile\n\n";
    s += USAGE;
    s += "\n\nOptions:\n";
    // Padded to 33 characters, as are the other option rows, so that the descriptions line up.
    s += "      --config [<CONFIG>]        ";
    s += CONFIG_HELP;
    s += "\n      --log-format <LOG_FORMAT>  ";
    s += LOG_FORMAT_HELP;
    s += " [default: pretty] ";
    s += POSSIBLE;
    s += "\n  -h, --help                     Print help (see more with '--help')\n";
    s += "  -V, --version                  Print version\n";
    return s;
}

std::string long_help() {
    std::string s = "Statistics dashboard for morvantile\n\n";
    s += USAGE;
    s += "\n\nOptions:\n";
    s += "      --config [<CONFIG>]\n          ";
    s += CONFIG_HELP;
    s += "\n\n      --log-format <LOG_FORMAT>\n          ";
    s += LOG_FORMAT_HELP;
    s += "\n\n          Possible values:\n"
         "          - pretty: Human-readable log output (default)\n"
         "          - json: Structured JSON log output for log aggregation systems\n\n"
         "          [default: pretty]\n\n"
         "  -h, --help\n          Print help (see a summary with '-h')\n\n"
         "  -V, --version\n          Print version\n";
    return s;
}

Exit error(std::string first_line, std::string_view detail) {
    std::string s = "error: " + first_line + "\n";
    if (!detail.empty()) {
        s += detail;
        s += "\n";
    }
    s += "\n";
    s += TRY_HELP;
    return Exit{2, "", s};
}

// The detail starts with a newline, which leaves a blank line after the error line; an empty tip
// drops the tip paragraph and keeps the usage line.
Exit usage_error(std::string first_line, std::string_view tip = {}) {
    std::string detail;
    if (!tip.empty()) {
        detail += "\n  tip: a similar argument exists: '";
        detail += tip;
        detail += "'\n";
    }
    detail += "\n";
    detail += USAGE;
    return error(std::move(first_line), detail);
}

// Jaro similarity, used to suggest an option for a misspelt one.
double jaro(std::string_view a, std::string_view b) {
    if (a.empty() && b.empty()) return 1.0;
    if (a.empty() || b.empty()) return 0.0;
    std::size_t window = std::max(a.size(), b.size()) / 2;
    // Sizes are unsigned, so a window of 0 must not be decremented. For "confg" and "config" it is
    // 6 / 2 - 1 = 2.
    window = window > 0 ? window - 1 : 0;
    std::vector<bool> am(a.size()), bm(b.size());
    std::size_t matches = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        std::size_t lo = i > window ? i - window : 0;
        std::size_t hi = std::min(b.size(), i + window + 1);
        for (std::size_t j = lo; j < hi; ++j) {
            // A character of b already taken is skipped, so repeated letters can't match it twice.
            if (bm[j] || a[i] != b[j]) continue;
            am[i] = bm[j] = true;
            ++matches;
            break;
        }
    }
    // Besides the zero score, this keeps the division by m below from being 0 / 0.
    if (matches == 0) return 0.0;
    std::size_t t = 0;
    // Pairs the matched characters of both texts in order. Both flag lists hold the same number of
    // set entries, so the inner search for the next one stays within b.
    for (std::size_t i = 0, j = 0; i < a.size(); ++i) {
        if (!am[i]) continue;
        while (!bm[j]) ++j;
        if (a[i] != b[j]) ++t;
        ++j;
    }
    double m = static_cast<double>(matches);
    // Two swapped letters count twice in t, hence the half. "confg" against "config" has 5 matches
    // in order: (5/5 + 5/6 + 5/5) / 3, about 0.94.
    return (m / a.size() + m / b.size() + (m - t / 2.0) / m) / 3.0;
}

// Gives the closest known option, or an empty string when none scores above 0.7. A value is cut
// off first, so `--confg=x` is compared as "confg" and yields "--config".
std::string suggestion(std::string_view arg) {
    if (arg.substr(0, 2) != "--") return {};
    std::string_view name = arg.substr(2);
    if (auto eq = name.find('='); eq != std::string_view::npos) name = name.substr(0, eq);
    std::string best;
    double best_score = 0.7;
    for (std::string_view cand : {"config", "log-format", "help", "version"}) {
        double score = jaro(name, cand);
        if (score > best_score) {
            best_score = score;
            best = "--" + std::string(cand);
        }
    }
    return best;
}

// A lone "-" is not an option, so it can serve as an option's value.
bool looks_like_option(std::string_view s) { return s.size() > 1 && s[0] == '-'; }

}  // namespace

std::variant<Cli, Exit> parse(std::span<const std::string_view> args) {
    Cli cli;
    bool config_seen = false;
    bool log_format_seen = false;
    bool only_positionals = false;

    auto set_format = [&](std::string_view value) -> std::optional<Exit> {
        // Checked before the value, so repeating the option fails even with the same value.
        if (log_format_seen) {
            return usage_error("the argument '" + std::string(LOG_FORMAT_FORM) + "' cannot be used multiple times");
        }
        log_format_seen = true;
        if (value == "pretty") {
            cli.log_format = log::Format::Pretty;
        } else if (value == "json") {
            cli.log_format = log::Format::Json;
        } else {
            return error("invalid value '" + std::string(value) + "' for '" + std::string(LOG_FORMAT_FORM) + "'",
                         "  " + std::string(POSSIBLE));
        }
        return std::nullopt;
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view a = args[i];
        if (only_positionals || !looks_like_option(a)) {
            return usage_error("unexpected argument '" + std::string(a) + "' found");
        }
        // "--" itself is accepted, but whatever follows it is refused as unexpected, even
        // `--help`.
        if (a == "--") {
            only_positionals = true;
            continue;
        }
        if (a == "-h") return Exit{0, short_help(), ""};
        if (a == "--help") return Exit{0, long_help(), ""};
        if (a == "-V" || a == "--version") return Exit{0, "brenvik " + identity::version_text() + "\n", ""};
        if (a == "--config" || a.starts_with("--config=")) {
            if (config_seen) {
                return usage_error("the argument '" + std::string(CONFIG_FORM) + "' cannot be used multiple times");
            }
            config_seen = true;
            // "--config" has 8 characters, so a longer argument here contains the '=' and its
            // value starts at 9. `--config=` gives an empty string, like the bare option.
            if (a.size() > 8) {
                cli.config = std::string(a.substr(9));
            } else if (i + 1 < args.size() && !looks_like_option(args[i + 1])) {
                // Advancing i consumes the value; otherwise the next round would refuse it as a
                // positional argument.
                cli.config = std::string(args[++i]);
            } else {
                cli.config = std::string();
            }
            continue;
        }
        if (a == "--log-format" || a.starts_with("--log-format=")) {
            std::string_view value;
            if (a.size() > 12) {
                value = a.substr(13);
            } else if (i + 1 < args.size() && !looks_like_option(args[i + 1])) {
                value = args[++i];
            } else {
                // A following option is not taken as the value, so `--log-format --help` ends here
                // instead of printing help. `--log-format=` passes an empty value on, which
                // set_format refuses as invalid.
                return error("a value is required for '" + std::string(LOG_FORMAT_FORM) + "' but none was supplied",
                             "  " + std::string(POSSIBLE));
            }
            if (auto e = set_format(value)) return *e;
            continue;
        }
        return usage_error("unexpected argument '" + std::string(a) + "' found", suggestion(a));
    }
    return cli;
}

}  // namespace brenvik::cli
