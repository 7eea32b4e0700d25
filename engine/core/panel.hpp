#pragma once
// One panel's state, as every engine operation reads and writes it.

#include "engine/core/attributes.hpp"
#include "engine/core/incident_state.hpp"
#include "engine/core/records.hpp"
#include "engine/core/surface.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace brenvik::engine {

inline constexpr std::uint32_t DEFAULT_VIEWPORT_SIZE = 300;

struct Panel {
    std::optional<std::uint64_t> viewport_seq_start;  // absent: the view follows the live edge
    std::optional<std::uint64_t> pan_anchor;
    std::optional<std::uint64_t> global_seq_min;
    std::optional<std::uint64_t> global_seq_max;
    std::optional<std::uint64_t> seq_min;
    std::optional<std::uint64_t> seq_max;
    RateBuffer buffer;  // starts as an empty client buffer for both tag types
    std::optional<std::size_t> hover_index;
    std::optional<RawRecord> oldest_boundary;
    std::optional<RawRecord> newest_boundary;
    AttributeSet active = 0;
    double pan_start_x_css = 0.0;
    std::string tag;
    std::optional<std::string> live_cursor;
    std::unique_ptr<PanelCanvas> canvas;
    PanelIncidents incidents;
    std::uint32_t viewport_size = DEFAULT_VIEWPORT_SIZE;
    TagType tag_type = TagType::Client;
    bool dragging = false;
    bool fetching = false;
    bool at_live = false;
    bool at_oldest = false;
    bool frame_due = false;  // changed since its last frame; drawn in the next animation frame
};

}  // namespace brenvik::engine
