#pragma once
// The series endpoint: the request body, cursor reading, and the columnar answer with
// per-row increments, `next` cursors and the reset/gap/truncated flags.

#include "sim/generator.hpp"

#include "common/json_schema.hpp"
#include "common/result.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik::sim {

// The upstream's own bounds, kept apart from common/series_limits.hpp on purpose: the
// simulator stands for another service, whose rules this one checks rather than shares.
inline constexpr std::uint64_t SERIES_MAX_LIMIT = 360;
inline constexpr std::uint64_t SERIES_DEFAULT_LIMIT = 360;
inline constexpr std::size_t SERIES_MAX_CURSORS = 64;
inline constexpr std::size_t SERIES_MAX_FIELDS = 32;

struct SeriesBody {
    std::string type;
    std::vector<std::string> after;
    std::vector<std::string> fields;
    std::optional<std::string> time;
    std::optional<std::uint64_t> limit;
};
const json::RecordDesc& json_record(const SeriesBody*);

// TAG:RUN:SEQUENCE or TAG:SEQUENCE.
struct Cursor {
    std::string tag;
    std::optional<std::string> run;
    std::uint64_t sequence = 0;
};
Result<Cursor, std::string> parse_cursor(std::string_view text);

// Tags answered as not served, by reason.
struct SeriesFaults {
    std::set<std::string, std::less<>> busy;
    std::set<std::string, std::less<>> failed;
};

// The answer text, or the 400 message for a body that cannot be served.
Result<std::string, std::string> series_json(const Generator& gen, std::string_view body, std::int64_t now_ms,
                                             const SeriesFaults& faults);

// One tag's rows, before writing: what the flags and the cursor come out as.
struct SeriesRows {
    std::uint64_t first = 0;  // sequence of the first row
    std::uint64_t count = 0;
    std::uint64_t next = 0;   // sequence of `next`
    bool reset = false;
    bool gap = false;
    bool truncated = false;
};
// `current_run_start` is the run of the tag's newest held record; `cursor_run_current` is
// false when the cursor names a run other than that one.
SeriesRows select_rows(const Window& w, const Cursor& cursor, bool cursor_run_current, std::uint64_t current_run_start,
                       std::uint64_t limit);

}  // namespace brenvik::sim
