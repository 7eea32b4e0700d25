#pragma once
// Structured logging: events with a level, a target, a message and typed fields,
// written as one line each to standard output (pretty or JSON). The filter and the
// layout are fixed once by install().

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik::log {

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };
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
        int level;           // index of the most verbose level let through; -1: off
    };
    std::vector<Directive> directives_;
};

// The filter from the environment: BRENVIK_LOG (or RUST_LOG when that is unset),
// falling back to "info" when neither is set or the value does not parse.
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

void event(Level level, std::string_view target, std::string_view message, std::vector<Field> fields = {},
           const Span* span = nullptr);

inline void trace(std::string_view target, std::string_view message, std::vector<Field> fields = {},
                  const Span* span = nullptr) {
    if (enabled(Level::Trace, target)) event(Level::Trace, target, message, std::move(fields), span);
}
inline void debug(std::string_view target, std::string_view message, std::vector<Field> fields = {},
                  const Span* span = nullptr) {
    if (enabled(Level::Debug, target)) event(Level::Debug, target, message, std::move(fields), span);
}
inline void info(std::string_view target, std::string_view message, std::vector<Field> fields = {},
                 const Span* span = nullptr) {
    if (enabled(Level::Info, target)) event(Level::Info, target, message, std::move(fields), span);
}
inline void warn(std::string_view target, std::string_view message, std::vector<Field> fields = {},
                 const Span* span = nullptr) {
    if (enabled(Level::Warn, target)) event(Level::Warn, target, message, std::move(fields), span);
}
inline void error(std::string_view target, std::string_view message, std::vector<Field> fields = {},
                  const Span* span = nullptr) {
    if (enabled(Level::Error, target)) event(Level::Error, target, message, std::move(fields), span);
}

}  // namespace brenvik::log
