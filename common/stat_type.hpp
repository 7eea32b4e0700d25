#pragma once
// The tag type: "client" or "server" on the wire, "Client" or "Server" in log fields.

#include <cstdint>
#include <optional>
#include <string_view>

namespace brenvik {

enum class StatType : std::uint8_t { Client, Server };

constexpr std::string_view wire_name(StatType t) { return t == StatType::Client ? "client" : "server"; }
constexpr std::string_view debug_name(StatType t) { return t == StatType::Client ? "Client" : "Server"; }

// Exactly "client" or "server" (case-sensitive).
constexpr std::optional<StatType> parse_stat_type(std::string_view s) {
    if (s == "client") return StatType::Client;
    if (s == "server") return StatType::Server;
    return std::nullopt;
}

}  // namespace brenvik
