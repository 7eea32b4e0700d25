/*
 * Turns generated records into JSON bodies and works out which sequences a page covers. The page
 * functions do only arithmetic on a Window; records_json then walks the chosen Page, building its
 * first record in full and stepping to the others. One table of members per record type, sorted by
 * name, drives both the order in which write_record emits keys and the search in column_of, so the
 * two agree on the field names.
 */
#include "sim/answers.hpp"

#include "common/json_writer.hpp"

#include <algorithm>

namespace brenvik::sim {

namespace {

struct Member {
    std::string_view name;
    ColumnKind kind;  // Named stands for sequence, timestamp and tag
    // Index into Record::totals or rtt_ns for Counter and Rtt; for Named it picks sequence (0),
    // timestamp (1) or tag (2).
    std::uint8_t index;
};

// A record's members, sorted by name once.
std::vector<Member> members_of(StatType type) {
    std::vector<Member> m;
    if (type == StatType::Client) {
        for (std::uint8_t i = 0; i < CLIENT_COUNTERS.size(); ++i) m.push_back({CLIENT_COUNTERS[i], ColumnKind::Counter, i});
        for (std::uint8_t i = 0; i < RTT_FIELDS.size(); ++i) m.push_back({RTT_FIELDS[i], ColumnKind::Rtt, i});
    } else {
        for (std::uint8_t i = 0; i < SERVER_COUNTERS.size(); ++i) m.push_back({SERVER_COUNTERS[i], ColumnKind::Counter, i});
    }
    m.push_back({"uptime_ms", ColumnKind::Uptime, 0});
    m.push_back({"event", ColumnKind::Event, 0});
    m.push_back({"sequence", ColumnKind::Named, 0});
    m.push_back({"timestamp", ColumnKind::Named, 1});
    m.push_back({"tag", ColumnKind::Named, 2});
    // Two things rest on this order: the keys come out in byte order, and the binary search in
    // column_of finds them. A member pushed after the sort would break both.
    std::sort(m.begin(), m.end(), [](const Member& a, const Member& b) { return a.name < b.name; });
    return m;
}

const std::vector<Member>& members(StatType type) {
    // Built on the first call and kept for the life of the program; initialisation of a local
    // static is thread-safe, so several loops may ask at once.
    static const std::vector<Member> client = members_of(StatType::Client);
    static const std::vector<Member> server = members_of(StatType::Server);
    return type == StatType::Client ? client : server;
}

std::string_view event_of(const Record& r) { return r.restart() ? "restart" : "stats"; }

void write_record(json::Writer& w, const TagModel& tag, const Record& r) {
    w.begin_object();
    for (const Member& m : members(tag.type)) {
        w.key(m.name);
        switch (m.kind) {
        case ColumnKind::Counter: w.unsigned_int(r.totals[m.index]); break;
        case ColumnKind::Rtt: w.unsigned_int(r.rtt_ns[m.index]); break;
        case ColumnKind::Uptime: w.unsigned_int(r.uptime_ms); break;
        case ColumnKind::Event: w.string(event_of(r)); break;
        case ColumnKind::Named:
            if (m.index == 0) {
                w.unsigned_int(r.sequence);
            } else if (m.index == 1) {
                w.string(format_rfc3339_ms(r.time_ms));
            } else {
                w.string(tag.name);
            }
            break;
        // members_of never adds this kind, so no key is left without its value.
        case ColumnKind::Unknown: break;
        }
    }
    w.end_object();
}

}  // namespace

Result<StatType, std::string> requested_type(std::string_view text) {
    auto type = parse_stat_type(text);
    if (!type) return Err{"invalid type '" + std::string(text) + "': must be 'client' or 'server'"};
    return *type;
}

Column column_of(StatType type, std::string_view field) {
    const auto& m = members(type);
    auto it = std::lower_bound(m.begin(), m.end(), field, [](const Member& a, std::string_view f) { return a.name < f; });
    // lower_bound gives the first name not less than the field, which may be another one: "los"
    // lands on "lost". Only an equal name counts; the rest answer Unknown.
    if (it == m.end() || it->name != field) return {};
    return {it->kind, it->index};
}

Page latest_page(const Window& w, std::uint64_t limit) {
    if (w.count == 0 || limit == 0) return {};
    std::uint64_t n = std::min(limit, w.count);
    // With max_seq 500 and 20 records to give, the page starts at 481 and ends on 500.
    return {w.max_seq - n + 1, n};
}

Page oldest_page(const Window& w, std::uint64_t limit) {
    if (w.count == 0 || limit == 0) return {};
    return {w.min_seq, std::min(limit, w.count)};
}

Page sequence_page(const Window& w, std::uint64_t seq, std::uint64_t limit, Direction direction) {
    if (w.count == 0 || limit == 0) return {};
    if (direction == Direction::Forward) {
        if (seq > w.max_seq) return {};
        // A start below the window moves up to its oldest record. For a window of 100 to 199, seq
        // 50 and limit 10 give 100 to 109; seq 195 gives the five records left.
        std::uint64_t first = std::max(seq, w.min_seq);
        return {first, std::min(limit, w.max_seq - first + 1)};
    }
    if (seq < w.min_seq) return {};
    // A start above the window moves down to its newest record. For 100 to 199 and limit 10, seq
    // 250 gives 190 to 199, and seq 103 gives only 100 to 103. The page is still listed oldest
    // first.
    std::uint64_t last = std::min(seq, w.max_seq);
    std::uint64_t n = std::min(limit, last - w.min_seq + 1);
    return {last - n + 1, n};
}

std::string tags_json(const std::vector<std::string>& tags, StatType type) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("count");
    w.unsigned_int(tags.size());
    w.key("tags");
    w.begin_array();
    for (const auto& t : tags) w.string(t);
    w.end_array();
    w.key("type");
    w.string(wire_name(type));
    w.end_object();
    return out;
}

std::string records_json(const Generator& gen, const TagModel* tag, const Window& w, const Page& page) {
    std::string out;
    json::Writer wr(out);
    wr.begin_object();
    if (tag) {
        wr.key("metadata");
        wr.begin_object();
        wr.key("capacity");
        wr.unsigned_int(gen.history());
        wr.key("count");
        wr.unsigned_int(w.count);
        wr.key("max_sequence");
        wr.unsigned_int(w.max_seq);
        wr.key("min_sequence");
        wr.unsigned_int(w.min_seq);
        wr.end_object();
    }
    wr.key("records");
    wr.begin_array();
    if (tag && page.count > 0) {
        // record() sums a whole run, so it is called once; advance() then adds one record's
        // increments at a time. The page must lie inside the window, as the page functions ensure.
        Record r = gen.record(*tag, page.first);
        for (std::uint64_t i = 0; i < page.count; ++i) {
            if (i > 0) gen.advance(*tag, r);
            write_record(wr, *tag, r);
        }
    }
    wr.end_array();
    wr.end_object();
    return out;
}

std::string status_json(const Generator& gen, const TagModel* tag, std::int64_t now_ms) {
    Window w = tag ? gen.window(*tag, now_ms) : Window{};
    // An empty window stands for a null tag as well as for a tag without records, so this test
    // also guards the dereference of the tag below.
    if (w.count == 0) return R"({"status":null})";
    Record r = gen.record(*tag, w.max_seq);
    // Server records have no lost, reordered or duplicated counter; those stay 0 and are still
    // written, so both types give the same set of keys.
    std::uint64_t lost = 0, reordered = 0, duplicated = 0, recv_error = 0, send_error = 0;
    if (tag->type == StatType::Client) {
        lost = r.totals[client_counter::lost];
        reordered = r.totals[client_counter::reordered];
        duplicated = r.totals[client_counter::duplicated];
        recv_error = r.totals[client_counter::recv_error];
        send_error = r.totals[client_counter::send_error];
    } else {
        recv_error = r.totals[server_counter::recv_error];
        send_error = r.totals[server_counter::send_error];
    }
    std::string out;
    json::Writer wr(out);
    wr.begin_object();
    wr.key("status");
    wr.begin_object();
    wr.key("duplicated");
    wr.unsigned_int(duplicated);
    wr.key("lost");
    wr.unsigned_int(lost);
    wr.key("recv_error");
    wr.unsigned_int(recv_error);
    wr.key("reordered");
    wr.unsigned_int(reordered);
    wr.key("send_error");
    wr.unsigned_int(send_error);
    wr.end_object();
    wr.end_object();
    return out;
}

}  // namespace brenvik::sim
