/*
 * Turns a level, target, message, fields and optional span into one line of pretty or JSON text
 * for standard output. install() puts the filter, layout and colour in g_logger, which is read
 * without a lock and so must be set before other threads start. event() does not consult the
 * filter; its callers do that through enabled(). Until start_writer() runs, the calling thread
 * writes its own line; afterwards event() pushes it to the LineWriter, and flush() gives queued
 * lines a bounded time to leave before exit.
 */
#include "shell/log.hpp"

#include "shell/log_writer.hpp"

#include "common/json_writer.hpp"
#include "common/text.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace brenvik::log {
namespace {

// The defaults apply to events logged before install(): Info and above, pretty layout, no colour.
struct Installed {
    Filter filter = Filter::info();
    Format format = Format::Pretty;
    bool color = false;
};
Installed g_logger;  // written once by install() before any other thread exists

constexpr std::string_view level_name(Level l) {
    switch (l) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
    case Level::Off: break;
    }
    return "";
}

constexpr std::string_view level_color(Level l) {
    switch (l) {
    case Level::Trace: return "\x1b[35m";
    case Level::Debug: return "\x1b[34m";
    case Level::Info: return "\x1b[32m";
    case Level::Warn: return "\x1b[33m";
    case Level::Error: return "\x1b[31m";
    case Level::Off: break;
    }
    return "";
}

constexpr std::string_view RESET = "\x1b[0m";
constexpr std::string_view DIM = "\x1b[2m";
constexpr std::string_view BOLD = "\x1b[1m";
constexpr std::string_view ITALIC = "\x1b[3m";

std::optional<Level> parse_level(std::string_view s) {
    std::string lower(s);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "trace") return Level::Trace;
    if (lower == "debug") return Level::Debug;
    if (lower == "info") return Level::Info;
    if (lower == "warn") return Level::Warn;
    if (lower == "error") return Level::Error;
    if (lower == "off") return Level::Off;
    return std::nullopt;
}

bool valid_target(std::string_view t) {
    if (t.empty()) return false;
    return std::all_of(t.begin(), t.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' || c == '.';
    });
}

// Appends `text` in `style` when colour is on, bare otherwise.
void styled(std::string& out, bool color, std::string_view style, std::string_view text) {
    if (!color) {
        out += text;
        return;
    }
    out += style;
    out += text;
    out += RESET;
}

void append_pretty_fields(std::string& out, bool color, const std::vector<Field>& fields) {
    bool first = true;
    for (const auto& f : fields) {
        if (!first) out += ' ';
        first = false;
        styled(out, color, ITALIC, f.name);
        styled(out, color, DIM, "=");
        append_escaped_text(out, f.value, f.kind == Field::Kind::Text);
    }
}

// A JSON line must stay valid UTF-8 whatever bytes a value holds.
std::string valid_utf8(std::string_view s) { return is_valid_utf8(s) ? std::string(s) : utf8_lossy(s); }

void append_json_field(json::Writer& w, const Field& f) {
    w.key(f.name);
    if (f.kind == Field::Kind::Number) {
        // Written without quotes, so the value must already be a valid JSON token: number() yields
        // digits with an optional minus sign, flag() yields true or false.
        w.raw(f.value);
    } else {
        w.string(valid_utf8(f.value));
    }
}

constexpr std::string_view LOG_TARGET = "brenvik::log";

// About 40,000 ordinary lines, or 120 that each carry a whole 64 KiB upstream error body:
// a reader that pauses for a moment loses nothing, and the bound is small beside the
// memory of the answers in flight.
constexpr std::size_t MAX_QUEUED_BYTES = std::size_t{8} << 20;

// A process about to end waits this long for its queued lines: far more than a reader that
// reads needs for the whole queue, and a reader that never reads cannot hold the exit.
constexpr std::chrono::seconds EXIT_FLUSH_LIMIT{5};

// Set once by start_writer() and never freed: the writer may be blocked in a write that
// never returns when the process ends, and then it must not be joined.
std::atomic<LineWriter*> g_writer{nullptr};

}  // namespace

std::optional<Filter> Filter::parse(std::string_view text) {
    Filter f;
    std::size_t pos = 0;
    // The last piece sets pos to text.size() + 1, which ends the loop. "info, brenvik=debug,"
    // gives an Info default and a Debug directive for "brenvik"; the empty piece after the last
    // comma is skipped.
    while (pos <= text.size()) {
        std::size_t comma = text.find(',', pos);
        if (comma == std::string_view::npos) comma = text.size();
        std::string_view d = text.substr(pos, comma - pos);
        while (!d.empty() && std::isspace(static_cast<unsigned char>(d.front()))) d.remove_prefix(1);
        while (!d.empty() && std::isspace(static_cast<unsigned char>(d.back()))) d.remove_suffix(1);
        // Advanced before the first continue, because each continue below relies on pos already
        // standing past this piece.
        pos = comma + 1;
        if (d.empty()) continue;
        std::size_t eq = d.find('=');
        if (eq == std::string_view::npos) {
            // A bare word is tried as a level before it is tried as a target, so "debug" sets the
            // default threshold while "brenvik" names a target.
            if (auto level = parse_level(d)) {
                f.directives_.push_back({"", *level});
            } else if (valid_target(d)) {
                f.directives_.push_back({std::string(d), Level::Trace});  // a bare target lets everything through
            } else {
                return std::nullopt;
            }
            continue;
        }
        std::string_view target = d.substr(0, eq);
        auto level = parse_level(d.substr(eq + 1));
        // The split is at the first '=', so "a=b=info" fails on the level "b=info", and "=info"
        // fails on its empty target.
        if (!level || !valid_target(target)) return std::nullopt;
        f.directives_.push_back({std::string(target), *level});
    }
    if (f.directives_.empty()) return std::nullopt;
    return f;
}

Filter Filter::info() {
    Filter f;
    f.directives_.push_back({"", Level::Info});
    return f;
}

bool Filter::enabled(Level level, std::string_view target) const {
    // The most specific matching directive decides; a later one wins among equals.
    const Directive* best = nullptr;
    for (const auto& d : directives_) {
        // A directive covers its own target and those nested below it by "::". "brenvik" matches
        // "brenvik" and "brenvik::log" but not "brenvik2", whose next two characters are not "::".
        // The prefix test comes first and ensures that the later substr starts within the target.
        bool matches = d.target.empty() ||
                       (target.substr(0, d.target.size()) == d.target &&
                        (target.size() == d.target.size() || target.substr(d.target.size(), 2) == "::"));
        if (!matches) continue;
        // Matching directives are all prefixes of one target, so the longer is the more specific.
        // With "brenvik=debug,info", "brenvik::log" gets Debug: length 7 beats 0 whatever the
        // order.
        if (!best || d.target.size() >= best->target.size()) best = &d;
    }
    // With no matching directive the event is dropped, so "brenvik=debug" alone silences the other
    // targets.
    return best && level != Level::Off && level >= best->threshold;
}

Filter filter_from_env() {
    const char* v = std::getenv("BRENVIK_LOG");
    if (!v) return Filter::info();
    // One bad directive discards the whole variable, since parse() returns nullopt and not the
    // directives it had accepted.
    return Filter::parse(v).value_or(Filter::info());
}

void install(Filter filter, Format format, bool color) { g_logger = Installed{std::move(filter), format, color}; }

bool enabled(Level level, std::string_view target) { return g_logger.filter.enabled(level, target); }

std::string timestamp_now() {
    timespec ts{};
    tm utc{};
    if (::clock_gettime(CLOCK_REALTIME, &ts) != 0 || ::gmtime_r(&ts.tv_sec, &utc) == nullptr) {
        return "<unknown time>";
    }
    // Written digit by digit: every line has one, and snprintf cost more than the rest of
    // a short line. Years past 9999 take the slow way.
    const int year = utc.tm_year + 1900;
    if (year < 0 || year > 9999) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", year, utc.tm_mon + 1, utc.tm_mday,
                      utc.tm_hour, utc.tm_min, utc.tm_sec, ts.tv_nsec / 1000);
        return buf;
    }
    std::string out = "0000-00-00T00:00:00.000000Z";
    // Fills width digits from right to left over the template's zeros, so short values stay
    // zero-padded: put(5, 3, 2) writes '3' at 6, then '0' at 5. The separators are never touched.
    const auto put = [&out](std::size_t at, long value, int width) {
        for (int i = width - 1; i >= 0; --i, value /= 10) out[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    };
    put(0, year, 4);
    put(5, utc.tm_mon + 1, 2);
    put(8, utc.tm_mday, 2);
    put(11, utc.tm_hour, 2);
    put(14, utc.tm_min, 2);
    put(17, utc.tm_sec, 2);
    put(20, ts.tv_nsec / 1000, 6);
    return out;
}

namespace {

void append_json_span(json::Writer& w, const Span& span) {
    // Sorts pointers, so the caller's span keeps its field order and no strings are copied. The
    // span's name follows the sorted fields; an event's own fields are not sorted.
    std::vector<const Field*> sorted;
    for (const auto& f : span.fields) sorted.push_back(&f);
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->name < b->name; });
    w.begin_object();
    for (auto* f : sorted) append_json_field(w, *f);
    w.key("name");
    w.string(span.name);
    w.end_object();
}

void json_line(std::string& out, std::string_view timestamp, Level level, std::string_view target,
               std::string_view message, const std::vector<Field>& fields, const Span* span) {
    json::Writer w(out);
    w.begin_object();
    w.key("timestamp");
    w.string(timestamp);
    w.key("level");
    w.string(level_name(level));
    w.key("fields");
    w.begin_object();
    w.key("message");
    w.string(valid_utf8(message));
    for (const auto& f : fields) append_json_field(w, f);
    w.end_object();
    w.key("target");
    w.string(target);
    // An event carries at most one span, so the "spans" array repeats the same object as its
    // single element. Without a span both keys are absent.
    if (span) {
        w.key("span");
        append_json_span(w, *span);
        w.key("spans");
        w.begin_array();
        append_json_span(w, *span);
        w.end_array();
    }
    w.end_object();
}

// Without colour, an Info event "ready" of target "brenvik::log" with n=3, in a span "serve" with
// port=80, reads: timestamp, two spaces, then "INFO serve{port=80}: brenvik::log: ready n=3".
void pretty_line(std::string& out, bool color, std::string_view timestamp, Level level, std::string_view target,
                 std::string_view message, const std::vector<Field>& fields, const Span* span) {
    const std::string_view name = level_name(level);
    styled(out, color, DIM, timestamp);
    out += ' ';
    // Right-aligns the level in five columns, so "INFO" gets one space. The subtraction is
    // unsigned: a level name longer than five characters would wrap to a huge count.
    std::string padded(5 - name.size(), ' ');
    padded += name;
    styled(out, color, level_color(level), padded);
    out += ' ';
    if (span) {
        styled(out, color, BOLD, span->name);
        if (!span->fields.empty()) {
            styled(out, color, BOLD, "{");
            append_pretty_fields(out, color, span->fields);
            styled(out, color, BOLD, "}");
        }
        styled(out, color, DIM, ":");
        out += ' ';
    }
    std::string prefix(target);
    prefix += ':';
    styled(out, color, DIM, prefix);
    out += ' ';
    append_escaped_text(out, message, false);
    if (!fields.empty()) {
        out += ' ';
        append_pretty_fields(out, color, fields);
    }
}

}  // namespace

std::string format_line(Format format, bool color, std::string_view timestamp, Level level, std::string_view target,
                        std::string_view message, const std::vector<Field>& fields, const Span* span) {
    std::string out;
    out.reserve(128);
    if (format == Format::Json) {
        json_line(out, timestamp, level, target, message, fields, span);
    } else {
        pretty_line(out, color, timestamp, level, target, message, fields, span);
    }
    // The newline is the only separator between lines: LineWriter joins queued lines as they are,
    // and write_lines looks for it to find the next line after a failed write.
    out += '\n';
    return out;
}

void start_writer() {
    if (g_writer.load()) return;
    // Captured now, so that the writer's thread reads no state another thread may change.
    const Format format = g_logger.format;
    const bool color = g_logger.color;
    // Drop reports do not pass through enabled(), so the filter is asked here, once.
    const bool report = g_logger.filter.enabled(Level::Warn, LOG_TARGET);
    // LineWriter calls this on its own thread while holding its queue mutex. It must therefore
    // only return text: logging through event() would push to the same writer and lock that mutex
    // again. An empty result adds nothing to the batch.
    auto drop_report = [format, color, report](std::uint64_t dropped) -> std::string {
        if (!report) return {};
        return format_line(format, color, timestamp_now(), Level::Warn, LOG_TARGET,
                           "log lines dropped: standard output was not read fast enough",
                           {number("dropped", dropped)}, nullptr);
    };
    g_writer.store(new LineWriter(STDOUT_FILENO, MAX_QUEUED_BYTES, std::move(drop_report)));
}

void flush() {
    LineWriter* writer = g_writer.load();
    // Without a writer nothing is queued, as event() has written each line directly.
    if (!writer) return;
    // The count covers lines still queued and the whole batch being written, even if part of that
    // batch has already gone out.
    const std::size_t left = writer->flush(EXIT_FLUSH_LIMIT);
    if (left == 0) return;
    const std::string notice = "failed to write " + std::to_string(left) +
                               " log lines to standard output: not taken within " +
                               std::to_string(EXIT_FLUSH_LIMIT.count()) + " s of exit\n";
    // Written straight to standard error, because a queued notice would wait behind the very lines
    // that are stuck.
    [[maybe_unused]] auto r = ::write(STDERR_FILENO, notice.data(), notice.size());
}

void event(Level level, std::string_view target, std::string_view message, std::vector<Field> fields,
           const Span* span) {
    // Formatted on the calling thread, so the queue holds finished text with the time of the
    // event, and the views in the fields and span need not outlive this call.
    std::string line = format_line(g_logger.format, g_logger.color, timestamp_now(), level, target, message, fields, span);
    if (LineWriter* writer = g_writer.load()) {
        // A false result needs no handling here: push() has already counted the dropped line for
        // the next report.
        writer->push(std::move(line));
    } else {
        write_lines(STDOUT_FILENO, line);
    }
}

}  // namespace brenvik::log
