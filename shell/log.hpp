#pragma once
// Structured logging: events with a level, a target, a message and typed fields,
// written as one line each to standard output (pretty or JSON). The filter and the
// layout are fixed once by install(). Events are written through the macros at the end,
// which evaluate the message, the fields and the span only when the event passes.
// Once start_writer() is called, lines are written by a thread of their own.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik::log {

// In rising order. Off is above every event level: as a filter threshold it lets nothing
// through, and an event is never logged at it.
enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error, Off };
enum class Format : std::uint8_t { Pretty, Json };

// A field value rendered once, with the kind that decides quoting in each layout.
struct Field {
    enum class Kind : std::uint8_t { Text, Display, Diagnostic, Number };
    std::string_view name;
    Kind kind;
    std::string value;
};

inline Field text(std::string_view name, std::string_view v) { return {name, Field::Kind::Text, std::string(v)}; }
inline Field display(std::string_view name, std::string_view v) {
    return {name, Field::Kind::Display, std::string(v)};
}
inline Field diagnostic(std::string_view name, std::string_view v) {
    return {name, Field::Kind::Diagnostic, std::string(v)};
}
inline Field number(std::string_view name, std::uint64_t v) {
    return {name, Field::Kind::Number, std::to_string(v)};
}
inline Field number(std::string_view name, std::int64_t v) {
    return {name, Field::Kind::Number, std::to_string(v)};
}
inline Field flag(std::string_view name, bool v) { return {name, Field::Kind::Number, v ? "true" : "false"}; }

// A named scope whose fields prefix every event logged inside it. Disabled spans are
// simply not passed to events.
struct Span {
    std::string_view name;
    std::vector<Field> fields;
};

// Level directives: a default level and per-target levels ("brenvik=debug").
class Filter {
public:
    // Parses "info", "warn", "brenvik=debug,brenvik::routes::api=info"; nullopt when invalid.
    static std::optional<Filter> parse(std::string_view directives);
    static Filter info();
    bool enabled(Level level, std::string_view target) const;

private:
    struct Directive {
        std::string target;  // empty: every target
        Level threshold;     // the least severe level let through
    };
    std::vector<Directive> directives_;
};

// The filter from BRENVIK_LOG, or "info" when it is unset or does not parse.
Filter filter_from_env();

// Fixes the filter, the layout and colour for the rest of the process.
void install(Filter filter, Format format, bool color);

bool enabled(Level level, std::string_view target);

// Formats one event as it would be written (without writing it); used by tests.
std::string format_line(Format format, bool color, std::string_view timestamp, Level level,
                        std::string_view target, std::string_view message, const std::vector<Field>& fields,
                        const Span* span);

// UTC "YYYY-MM-DDTHH:MM:SS.ffffffZ", or "<unknown time>".
std::string timestamp_now();

// From here on, events are queued and written whole by one thread of the logger's own
// (LineWriter), so a slow reader of standard output holds up no caller; until then they
// are written directly. Lines that find the queue full are dropped, and a WARN event of
// the target "brenvik::log" reports how many once there is room. Call once, when the
// process starts serving.
void start_writer();

// Waits, within a bound, for the queued lines to be written; for a process about to end.
// Lines left unwritten are counted in one notice on standard error.
void flush();

// Formats one event and writes or queues it whatever the filter says; callers go
// through the macros below.
void event(Level level, std::string_view target, std::string_view message, std::vector<Field> fields = {},
           const Span* span = nullptr);

}  // namespace brenvik::log

// BRENVIK_INFO(target, message[, fields[, span]]): the arguments after the target are not
// evaluated when the filter drops the event, so they may build strings freely. The
// target is evaluated twice and should be a constant. The if/else shape keeps a
// following `else` bound to the caller's own `if`.
#define BRENVIK_LOG_AT(level, target, ...)          \
    if (!::brenvik::log::enabled(level, target)) { \
    } else                                         \
        ::brenvik::log::event(level, target, __VA_ARGS__)

#define BRENVIK_TRACE(target, ...) BRENVIK_LOG_AT(::brenvik::log::Level::Trace, target, __VA_ARGS__)
#define BRENVIK_DEBUG(target, ...) BRENVIK_LOG_AT(::brenvik::log::Level::Debug, target, __VA_ARGS__)
#define BRENVIK_INFO(target, ...) BRENVIK_LOG_AT(::brenvik::log::Level::Info, target, __VA_ARGS__)
#define BRENVIK_WARN(target, ...) BRENVIK_LOG_AT(::brenvik::log::Level::Warn, target, __VA_ARGS__)
#define BRENVIK_ERROR(target, ...) BRENVIK_LOG_AT(::brenvik::log::Level::Error, target, __VA_ARGS__)
