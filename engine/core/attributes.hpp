#pragma once
// The two constant attribute tables, the tag type rule and the attribute list JSON.

#include "common/stat_type.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace brenvik::engine {

// The engine's name for the one tag type the server and the simulator use too.
using TagType = StatType;
// The two contrast modes serve a page under `prefers-contrast: more`: their lines reach
// 3:1 on that palette's canvas, and the active attribute buttons' text 4.5:1 on them.
enum class SeriesMode : std::uint8_t { Light, Dark, LightContrast, DarkContrast };
enum class Side : std::uint8_t { Left, Right };

// The page's reading is lenient: exactly "server" means server; every other text,
// "Server" included, means client.
inline TagType tag_type_from(std::string_view text) { return parse_stat_type(text).value_or(TagType::Client); }

struct AttributeDef {
    std::string_view name;
    std::string_view light;
    std::string_view dark;
    std::string_view light_contrast;
    std::string_view dark_contrast;
    Side side;
    bool default_active;

    std::string_view color(SeriesMode mode) const {
        switch (mode) {
            case SeriesMode::Dark: return dark;
            case SeriesMode::LightContrast: return light_contrast;
            case SeriesMode::DarkContrast: return dark_contrast;
            case SeriesMode::Light: break;
        }
        return light;
    }
    // The left value axis keeps the light colour in both ordinary modes; a contrast mode
    // takes its own, which reaches text contrast on its canvas.
    std::string_view axis_color(SeriesMode mode) const {
        return mode == SeriesMode::LightContrast || mode == SeriesMode::DarkContrast ? color(mode) : light;
    }
};

// In display order; a rate point's value columns use the same indexes.
std::span<const AttributeDef> attributes_of(TagType type);

// Client tables hold the seven round-trip-time attributes first.
inline constexpr std::size_t RTT_ATTRIBUTES = 7;
inline constexpr std::size_t MAX_ATTRIBUTES = 12;

inline bool is_rtt(TagType type, std::size_t index) { return type == TagType::Client && index < RTT_ATTRIBUTES; }

// Bit i set: attribute i of the panel's table is active. Names are unique per table, so
// a bitmask is the set of names without the hashing.
using AttributeSet = std::uint32_t;
AttributeSet default_attributes(TagType type);
// Index of `name` in the table, or -1.
int attribute_index(TagType type, std::string_view name);

// [{"name":...,"color":...,"default_active":...},...] compact, in display order.
std::string attributes_json(TagType type, SeriesMode mode);

}  // namespace brenvik::engine
