/*
 * Answers a series request in stages. validate() turns the JSON body into a checked Request or an
 * error message, series_json() sorts the cursors into busy, failed, missing and served tags, and
 * entry_json() writes one served tag. There select_rows() picks a range of sequences from the held
 * window and the generator replays those records. Counters go out as increments, so a replay
 * starts from the record before the first row. The later stages rely on the bounds that validate()
 * has checked.
 */
#include "sim/series.hpp"

#include "sim/answers.hpp"
#include "sim/decimal.hpp"

#include "common/json_reader.hpp"
#include "common/json_writer.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace brenvik::sim {

namespace {

using json::field;
using json::Need;

constexpr std::array SERIES_BODY_FIELDS{
    field<&SeriesBody::type>("type"),
    field<&SeriesBody::after>("after"),
    field<&SeriesBody::fields>("fields"),
    field<&SeriesBody::time>("time", Need::Defaulted),
    field<&SeriesBody::limit>("limit", Need::Defaulted),
};
constexpr auto SERIES_BODY_SORTED = json::sorted_order(SERIES_BODY_FIELDS);
// Unknown members are refused: the simulator is strict so that tests see a client's mistakes.
constexpr json::RecordDesc SERIES_BODY_RECORD{.expecting = "struct SeriesRequest",
                                              .fields = SERIES_BODY_FIELDS,
                                              .unknown = json::Unknown::Reject,
                                              .sorted = SERIES_BODY_SORTED};

// Members of a series entry; a requested field of the same name gets no value column.
constexpr std::array NAMED_MEMBERS{
    std::string_view("cursor"),       std::string_view("dt_ms"),        std::string_view("gap"),
    std::string_view("max_sequence"), std::string_view("min_sequence"), std::string_view("next"),
    std::string_view("reset"),        std::string_view("restart"),      std::string_view("run"),
    std::string_view("sequence"),     std::string_view("t0"),           std::string_view("tag"),
    std::string_view("timestamp"),    std::string_view("truncated")};

// A tag can hold no colon, which lets parse_cursor() split a cursor at its colons without
// escaping.
bool valid_tag(std::string_view tag) {
    if (tag.empty() || tag.size() > 64) return false;
    return std::all_of(tag.begin(), tag.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

bool valid_field(std::string_view f) {
    if (f.empty() || f.size() > 32) return false;
    return std::all_of(f.begin(), f.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

// Run ids are compared as text in entry_json(), so only one spelling is accepted:
// "ABCDEF0123456789" is refused.
bool valid_run(std::string_view run) {
    return run.size() == 16 &&
           std::all_of(run.begin(), run.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// What validate() guarantees: 1 to 64 cursors with distinct tags in request order, columns without
// repeats, and a limit from 1 to 360. The columns are empty when only named members were
// requested.
struct Request {
    StatType type = StatType::Client;
    std::vector<Cursor> cursors;
    std::vector<std::string> columns;  // requested fields, first occurrence only, named members left out
    bool offset_time = false;
    std::uint64_t limit = SERIES_DEFAULT_LIMIT;
};

Result<Request, std::string> validate(std::string_view body) {
    auto parsed = json::read<SeriesBody>(body);
    if (!parsed) return Err{"invalid series request body: " + parsed.error()};
    SeriesBody& b = *parsed;
    Request req;
    auto type = requested_type(b.type);
    if (!type) return Err{type.error()};
    req.type = *type;
    if (b.after.empty() || b.after.size() > SERIES_MAX_CURSORS) {
        return Err{"after must contain 1-64 cursors, got " + std::to_string(b.after.size())};
    }
    for (const auto& text : b.after) {
        auto c = parse_cursor(text);
        if (!c) return Err{c.error()};
        for (const auto& seen : req.cursors) {
            // Only the tags are compared, so "a:5" and "a:0123456789abcdef:9" clash. The scan
            // stays short because there are at most 64 cursors.
            if (seen.tag == c->tag) return Err{"duplicate tag in after: '" + c->tag + "'"};
        }
        req.cursors.push_back(std::move(*c));
    }
    // The count is taken before repeats are dropped, so 33 copies of one name are refused.
    if (b.fields.empty() || b.fields.size() > SERIES_MAX_FIELDS) {
        return Err{"fields must contain 1-32 names, got " + std::to_string(b.fields.size())};
    }
    for (const auto& f : b.fields) {
        if (!valid_field(f)) return Err{"invalid field name '" + f + "'"};
        // A column with one of these names would put the same key into the entry twice, so the
        // name is skipped without an error.
        if (std::find(NAMED_MEMBERS.begin(), NAMED_MEMBERS.end(), f) != NAMED_MEMBERS.end()) continue;
        if (std::find(req.columns.begin(), req.columns.end(), f) == req.columns.end()) req.columns.push_back(f);
    }
    if (b.time) {
        if (*b.time != "rfc3339" && *b.time != "offset") {
            return Err{"invalid time '" + *b.time + "': must be 'rfc3339' or 'offset'"};
        }
        req.offset_time = *b.time == "offset";
    }
    if (b.limit) {
        if (*b.limit < 1 || *b.limit > SERIES_MAX_LIMIT) {
            return Err{"limit must be from 1 to 360, got " + std::to_string(*b.limit)};
        }
        req.limit = *b.limit;
    }
    return req;
}

std::string json_text(auto&& fill) {
    std::string out;
    json::Writer w(out);
    fill(w);
    return out;
}

void write_strings(json::Writer& w, const std::vector<std::string>& list) {
    w.begin_array();
    for (const auto& s : list) w.string(s);
    w.end_array();
}

// One entry's members as (key, JSON text), to be written sorted.
using Members = std::vector<std::pair<std::string, std::string>>;

// Writes one array per column with a value for each row, so index i in a column belongs to index i
// in `sequence`. `before` is the record preceding the first row and supplies the base for its
// increment: with a total of 100 before and 130, 145 in the rows, a counter gives 30, 15.
void column_members(Members& m, const Request& req, const std::vector<Record>& rows, const Record& before) {
    for (const auto& name : req.columns) {
        Column col = column_of(req.type, name);
        m.emplace_back(name, json_text([&](json::Writer& w) {
                           w.begin_array();
                           const Record* prev = &before;
                           for (const Record& r : rows) {
                               switch (col.kind) {
                               case ColumnKind::Counter:
                                   // A restarted probe counts from zero again.
                                   w.unsigned_int(r.restart() ? r.totals[col.index]
                                                              : r.totals[col.index] - prev->totals[col.index]);
                                   break;
                               case ColumnKind::Rtt: w.unsigned_int(r.rtt_ns[col.index]); break;
                               case ColumnKind::Uptime: w.unsigned_int(r.uptime_ms); break;
                               case ColumnKind::Event: w.string(r.restart() ? "restart" : "stats"); break;
                               // A null for each row keeps the column as long as the others; an
                               // unknown field is not an error.
                               case ColumnKind::Named:
                               case ColumnKind::Unknown: w.null(); break;
                               }
                               // Moves on after a restart too, so the next row is measured from
                               // the restarted total: 145 before, then 7 (restart) and 12, gives
                               // 7, 5.
                               prev = &r;
                           }
                           w.end_array();
                       }));
    }
}

// The window must hold at least one record, since the current run is taken from w.max_seq. A
// cursor without a run counts as current and so causes no reset.
std::string entry_json(const Generator& gen, const Request& req, const TagModel& tag, const Cursor& cursor,
                       const Window& w) {
    const std::uint64_t current_start = gen.run_start(tag, w.max_seq);
    const std::string current_run = gen.run_id(tag, current_start);
    const bool run_current = !cursor.run || *cursor.run == current_run;
    SeriesRows sel = select_rows(w, cursor, run_current, current_start, req.limit);

    std::vector<Record> rows;
    Record before;
    if (sel.count > 0) {
        // This record may lie below w.min_seq; it serves only as a base and is not added to
        // `rows`. Each advance() call then yields the next sequence, so first 151 and count 3 give
        // 151, 152, 153.
        before = gen.record(tag, sel.first - 1);
        rows.reserve(sel.count);
        Record r = before;
        for (std::uint64_t i = 0; i < sel.count; ++i) {
            gen.advance(tag, r);
            rows.push_back(r);
        }
    }
    // `next` carries the run its sequence belongs to, because a wrong run would make the following
    // request reset. With rows that is the last row's run, which differs from the first row's if a
    // restart falls between them. A cursor beyond w.max_seq has no record yet and gets the current
    // run.
    const std::string run =
        sel.next <= w.max_seq ? gen.run_id(tag, rows.empty() ? gen.run_start(tag, sel.next) : rows.back().run_start)
                              : current_run;

    Members m;
    m.reserve(16 + req.columns.size());
    m.emplace_back("cursor", std::to_string(cursor.sequence));
    m.emplace_back("gap", sel.gap ? "true" : "false");
    m.emplace_back("max_sequence", std::to_string(w.max_seq));
    m.emplace_back("min_sequence", std::to_string(w.min_seq));
    m.emplace_back("next", json_text([&](json::Writer& wr) {
                       wr.string(tag.name + ":" + run + ":" + std::to_string(sel.next));
                   }));
    m.emplace_back("reset", sel.reset ? "true" : "false");
    m.emplace_back("restart", json_text([&](json::Writer& wr) {
                       wr.begin_array();
                       for (const auto& r : rows) wr.boolean(r.restart());
                       wr.end_array();
                   }));
    m.emplace_back("run", json_text([&](json::Writer& wr) { wr.string(run); }));
    m.emplace_back("sequence", json_text([&](json::Writer& wr) {
                       wr.begin_array();
                       for (const auto& r : rows) wr.unsigned_int(r.sequence);
                       wr.end_array();
                   }));
    m.emplace_back("tag", json_text([&](json::Writer& wr) { wr.string(tag.name); }));
    m.emplace_back("truncated", sel.truncated ? "true" : "false");
    if (req.offset_time) {
        m.emplace_back("t0", json_text([&](json::Writer& wr) {
                           if (rows.empty()) {
                               wr.null();
                           } else {
                               wr.string(format_rfc3339_ms(rows.front().time_ms));
                           }
                       }));
        // Offsets count from the first row: times 5000, 6000, 7500 give 0, 1000, 2500. With no
        // rows the loop body never runs, so rows.front() is not reached.
        m.emplace_back("dt_ms", json_text([&](json::Writer& wr) {
                           wr.begin_array();
                           for (const auto& r : rows) wr.signed_int(r.time_ms - rows.front().time_ms);
                           wr.end_array();
                       }));
    } else {
        m.emplace_back("timestamp", json_text([&](json::Writer& wr) {
                           wr.begin_array();
                           for (const auto& r : rows) wr.string(format_rfc3339_ms(r.time_ms));
                           wr.end_array();
                       }));
    }
    column_members(m, req, rows, before);
    // Requested columns can fall anywhere among the fixed keys, so the order is settled only here.
    // The keys are distinct, so the unstable sort has just one possible result.
    std::sort(m.begin(), m.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    std::string out;
    json::Writer wr(out);
    wr.begin_object();
    for (const auto& [key, text] : m) {
        wr.key(key);
        wr.raw(text);
    }
    wr.end_object();
    return out;
}

}  // namespace

const json::RecordDesc& json_record(const SeriesBody*) { return SERIES_BODY_RECORD; }

Result<Cursor, std::string> parse_cursor(std::string_view text) {
    const auto colons = std::count(text.begin(), text.end(), ':');
    if (colons < 1 || colons > 2) return Err{"cursor '" + std::string(text) + "' is not TAG:RUN:SEQUENCE or TAG:SEQUENCE"};
    Cursor c;
    // With two colons the run lies between them: in "a:0123456789abcdef:42" they are at 1 and 18,
    // leaving 16 characters. With one colon both searches find the same position and c.run stays
    // unset.
    const auto first = text.find(':');
    const auto last = text.rfind(':');
    c.tag = text.substr(0, first);
    if (!valid_tag(c.tag)) return Err{"cursor '" + std::string(text) + "' has an invalid tag"};
    if (colons == 2) {
        std::string_view run = text.substr(first + 1, last - first - 1);
        if (!valid_run(run)) return Err{"cursor '" + std::string(text) + "' has a run that is not 16 lowercase hex digits"};
        c.run = std::string(run);
    }
    std::string_view seq = text.substr(last + 1);
    // One leading plus is accepted, so "a:+5" reads as sequence 5.
    if (seq.starts_with('+')) seq.remove_prefix(1);
    const auto n = parse_decimal(seq);
    if (!n) return Err{"cursor '" + std::string(text) + "' has a sequence that is not an unsigned 64-bit integer"};
    c.sequence = *n;
    return c;
}

// Needs a window that is not empty and a limit of at least 1. For a window of 100 to 200 and a
// limit of 20, cursor 150 in the current run selects 151 to 170, sets `truncated` and gives 170 as
// `next`.
SeriesRows select_rows(const Window& w, const Cursor& cursor, bool cursor_run_current, std::uint64_t current_run_start,
                       std::uint64_t limit) {
    SeriesRows s;
    s.reset = !cursor_run_current;
    // The first comparison keeps the unsigned subtraction from wrapping. With min_seq 100, cursor
    // 98 has lost record 99 and is a gap, while cursor 99 continues directly at 100.
    s.gap = cursor.sequence < w.min_seq && w.min_seq - cursor.sequence > 1;
    s.next = cursor.sequence;
    std::uint64_t from = 0;
    if (s.reset) {
        // A cursor from another run starts over at the current run's first held record.
        from = std::max(current_run_start, w.min_seq);
    } else if (cursor.sequence < w.max_seq) {
        // The addition cannot overflow because cursor.sequence is below max_seq here.
        from = std::max(cursor.sequence + 1, w.min_seq);
    } else {
        // `next` stays the caller's own sequence, even when that is ahead of the window.
        return s;  // nothing newer yet
    }
    const std::uint64_t available = w.max_seq - from + 1;
    s.first = from;
    s.count = std::min(available, limit);
    s.truncated = available > limit;
    s.next = from + s.count - 1;
    return s;
}

// One invalid cursor or field refuses the whole body, while a tag that cannot be served only moves
// to a list and leaves the other entries intact.
Result<std::string, std::string> series_json(const Generator& gen, std::string_view body, std::int64_t now_ms,
                                             const SeriesFaults& faults) {
    auto validated = validate(body);
    if (!validated) return Err{validated.error()};
    const Request& req = *validated;

    std::vector<std::string> entries, missing, busy, failed;
    for (const Cursor& c : req.cursors) {
        // The fault lists are checked before the lookup, so they also apply to tags the generator
        // does not know. A tag in both lists is reported as busy.
        if (faults.busy.contains(c.tag)) {
            busy.push_back(c.tag);
            continue;
        }
        if (faults.failed.contains(c.tag)) {
            failed.push_back(c.tag);
            continue;
        }
        const TagModel* tag = gen.find(req.type, c.tag);
        Window w = tag ? gen.window(*tag, now_ms) : Window{};
        // An unknown tag and a tag with no held records end up alike in `missing`. The check also
        // keeps a null `tag` from being dereferenced below, which relies on a default Window
        // having count 0.
        if (w.count == 0) {
            missing.push_back(c.tag);
            continue;
        }
        entries.push_back(entry_json(gen, req, *tag, c, w));
    }

    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("busy");
    write_strings(w, busy);
    w.key("failed");
    write_strings(w, failed);
    w.key("fields");
    // Echoes the columns left after validation, so named members and repeats are absent.
    write_strings(w, req.columns);
    w.key("missing");
    write_strings(w, missing);
    w.key("series");
    w.begin_array();
    for (const auto& e : entries) w.raw(e);
    w.end_array();
    w.end_object();
    return out;
}

}  // namespace brenvik::sim
