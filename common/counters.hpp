#pragma once
// The packet counters' names, as the upstream spells them, and which of them are the
// error counters a tag's health is judged by. The status answer, the engine's attribute
// tables and the sidebar's health line (through a script generated from this file) all
// take their names from here.

#include "common/stat_type.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

namespace brenvik::counters {

// Client tags.
inline constexpr std::string_view SENT = "sent";
inline constexpr std::string_view RECEIVED = "received";
inline constexpr std::string_view LOST = "lost";
inline constexpr std::string_view REORDERED = "reordered";
inline constexpr std::string_view DUPLICATED = "duplicated";

// Server tags.
inline constexpr std::string_view PACKETS_RECEIVED = "packets_received";
inline constexpr std::string_view PACKETS_SENT = "packets_sent";
inline constexpr std::string_view RECV_ERROR = "recv_error";
inline constexpr std::string_view SEND_ERROR = "send_error";
inline constexpr std::string_view DECODE_ERROR = "decode_error";
inline constexpr std::string_view INVALID_KEY = "invalid_key";

// The counters /api/status reports and the sidebar flags, in the sidebar's order.
inline constexpr std::array<std::string_view, 3> CLIENT_HEALTH{LOST, REORDERED, DUPLICATED};
inline constexpr std::array<std::string_view, 2> SERVER_HEALTH{RECV_ERROR, SEND_ERROR};

constexpr std::span<const std::string_view> health_counters(StatType type) {
    if (type == StatType::Server) return SERVER_HEALTH;
    return CLIENT_HEALTH;
}

// Whether `names` holds exactly `type`'s health counters, in any order: lets a table that
// pairs each name with something of its own check that it covers them all.
template <std::size_t N>
constexpr bool same_as_health(StatType type, const std::array<std::string_view, N>& names) {
    const auto want = health_counters(type);
    if (want.size() != N) return false;
    return std::all_of(want.begin(), want.end(), [&](std::string_view w) {
        return std::count(names.begin(), names.end(), w) == 1;
    });
}

}  // namespace brenvik::counters
