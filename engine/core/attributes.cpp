/*
 * Holds the attribute tables of client and server panels and answers lookups on them. The
 * functions all go through attributes_of, so one index means the same attribute in a name lookup,
 * in a bit of an AttributeSet and in a buffer's value column. Reordering rows changes all three
 * together, and the client's round-trip times must stay in the first seven rows, where is_rtt
 * expects them.
 */
#include "engine/core/attributes.hpp"

#include "common/counters.hpp"
#include "common/json_writer.hpp"

#include <array>

namespace brenvik::engine {
namespace {

// Columns: light, dark, light contrast, dark contrast.
constexpr std::array<AttributeDef, 12> CLIENT_ATTRIBUTES{{
    {"rtt_avg", "#0288d1", "#4fc3f7", "#01579b", "#4fc3f7", Side::Left, true},
    {"rtt_min", "#00838f", "#4dd0e1", "#006064", "#4dd0e1", Side::Left, true},
    {"rtt_max", "#3949ab", "#8c9eff", "#3949ab", "#a0aeff", Side::Left, true},
    {"rtt_p50", "#455a64", "#b0bec5", "#455a64", "#b0bec5", Side::Left, false},
    {"rtt_p90", "#c2185b", "#f48fb1", "#ad1457", "#f48fb1", Side::Left, false},
    {"rtt_p95", "#5d4037", "#bcaaa4", "#5d4037", "#bcaaa4", Side::Left, false},
    {"rtt_p99", "#827717", "#dce775", "#616100", "#dce775", Side::Left, false},
    {counters::SENT, "#388e3c", "#81c784", "#2e7d32", "#81c784", Side::Right, false},
    {counters::RECEIVED, "#f57c00", "#ffb74d", "#a34e00", "#ffb74d", Side::Right, false},
    {counters::LOST, "#d32f2f", "#ef5350", "#c62828", "#ff6e6e", Side::Right, true},
    {counters::REORDERED, "#e65100", "#ff8a65", "#bf360c", "#ff8a65", Side::Right, true},
    {counters::DUPLICATED, "#7b1fa2", "#ce93d8", "#7b1fa2", "#ce93d8", Side::Right, true},
}};

// Six rows against the client's twelve, so an index or mask taken from one type means something
// else in the other.
constexpr std::array<AttributeDef, 6> SERVER_ATTRIBUTES{{
    {counters::PACKETS_RECEIVED, "#00897b", "#4db6ac", "#00695c", "#4db6ac", Side::Left, true},
    {counters::PACKETS_SENT, "#1e88e5", "#64b5f6", "#1565c0", "#64b5f6", Side::Left, true},
    {counters::RECV_ERROR, "#d32f2f", "#ef5350", "#c62828", "#ff6e6e", Side::Left, true},
    {counters::SEND_ERROR, "#7b1fa2", "#ce93d8", "#7b1fa2", "#ce93d8", Side::Left, true},
    {counters::DECODE_ERROR, "#f57c00", "#ffb74d", "#a34e00", "#ffb74d", Side::Left, true},
    {counters::INVALID_KEY, "#c2185b", "#f48fb1", "#ad1457", "#f48fb1", Side::Left, true},
}};

}  // namespace


// The span points into constants that live as long as the program, so callers may keep it.
std::span<const AttributeDef> attributes_of(TagType type) {
    if (type == TagType::Server) return SERVER_ATTRIBUTES;
    return CLIENT_ATTRIBUTES;
}

// For a client, rows 0 to 2 and 9 to 11 are on, which gives 7 + 3584 = 3591; the server's six rows
// give 63.
AttributeSet default_attributes(TagType type) {
    AttributeSet set = 0;
    const auto table = attributes_of(type);
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].default_active) set |= AttributeSet{1} << i;
    }
    return set;
}

// Matches the whole name, case included; test for -1 before shifting or indexing with the result.
int attribute_index(TagType type, std::string_view name) {
    const auto table = attributes_of(type);
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].name == name) return static_cast<int>(i);
    }
    return -1;
}

std::string attributes_json(TagType type, SeriesMode mode) {
    std::string out;
    json::Writer w(out);
    w.begin_array();
    for (const auto& a : attributes_of(type)) {
        w.begin_object();
        w.key("name");
        w.string(a.name);
        w.key("color");
        w.string(a.color(mode));
        w.key("default_active");
        w.boolean(a.default_active);
        w.end_object();
    }
    w.end_array();
    return out;
}

}  // namespace brenvik::engine
