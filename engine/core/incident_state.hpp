#pragma once
// What the incident tools keep for one panel: the overlay canvas they draw on, the error
// episodes of the buffer (recomputed only when the buffer changed), the selected time
// range, the stale warning and where episode navigation stands.

#include "engine/core/episodes.hpp"
#include "engine/core/surface.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brenvik::engine {

struct TimeSpan {
    double from_s = 0.0;
    double to_s = 0.0;
};

struct PanelIncidents {
    std::unique_ptr<PanelCanvas> overlay;  // absent until the page attaches one

    // The buffer the episodes were found in, told apart by its ends and length: every
    // change of a buffer (append, page, trim, reload) moves one of them.
    struct BufferKey {
        std::size_t size = 0;
        std::uint64_t first = 0;
        std::uint64_t last = 0;
        std::optional<std::uint64_t> predecessor;
        bool operator==(const BufferKey&) const = default;
    };
    std::optional<BufferKey> episodes_of;
    std::vector<Episode> episodes;

    std::optional<TimeSpan> range;
    std::string stale_note;
    // The episode the view was last moved to (its first sequence), and the doubled middle
    // sequence a backward search that pages older records measures from.
    std::optional<std::uint64_t> focus;
    std::uint64_t search_from = 0;
    double search_origin_s = 0.0;
};

}  // namespace brenvik::engine
