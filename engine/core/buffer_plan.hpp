#pragma once
// Keeps a panel's buffer bounded to its view: the plan (page older or newer records, or
// drop records at either end), the trims that carry it out, and the splice that installs
// one page of records.

#include "engine/core/panel.hpp"
#include "engine/core/records.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace brenvik::engine {

inline constexpr int TRIM_PASSES = 10;

enum class Direction : std::uint8_t { Backward, Forward };
std::string_view direction_word(Direction d);  // "backward" / "forward"

struct BufferAction {
    enum class Kind : std::uint8_t { None, FetchBackward, FetchForward, TrimFront, TrimBack } kind = Kind::None;
    std::uint64_t start = 0;  // fetches: the first sequence asked for
    std::uint32_t count = 0;  // fetches: records asked for; trims: points dropped

    bool operator==(const BufferAction&) const = default;
};

// What the buffer needs next, from the view, the buffer and the server's range.
BufferAction maintain_buffer(const Panel& panel);

// The points a view following the live edge of `size` points has beyond one view-width of
// room on its left: what the plan trims from the front for size alone.
std::size_t live_front_excess(std::size_t size, std::size_t view_size);

// Drop the n oldest / newest points; a trim that would empty the buffer does nothing.
void trim_front(Panel& panel, std::size_t n);
void trim_back(Panel& panel, std::size_t n);

// Applies the plan's trims, up to TRIM_PASSES of them, and returns the first answer that
// is not a trim. True in `trimmed` when anything was dropped.
BufferAction trim_loop(Panel& panel, bool* trimmed = nullptr);

// One paging request, as the pointer operations record it.
struct PagingJob {
    std::string panel_id;
    std::string tag;
    Direction direction = Direction::Backward;
    std::uint32_t count = 0;
    std::uint64_t start = 0;
};

// The paging trigger: applies the plan's trims, and when the plan then asks for a page
// and no request is in flight for the panel, marks it fetching and returns the job.
// The trims come first because the plan answers a trim before a fetch: a view resting on
// the oldest buffered record with a long right side would otherwise never page.
std::optional<PagingJob> paging_trigger(Panel& panel, std::string_view panel_id, bool* trimmed = nullptr);

// "/api/sequence?tag=...&type=...&seq=...&limit=...&direction=..."
std::string sequence_url(const PagingJob& job, TagType type);

// Installs the answer to `job` into the panel as it is now. A page asked for an edge the
// buffer no longer has (a reload, a reset or an aging trim moved it while the request was
// out) would leave a hole or rates across the wrong interval; it is dropped, and the next
// gesture plans again. The records that border the page are the panel's boundary records
// at this moment. Returns the number of points spliced (the junction point included) and
// the buffer length before; nothing when the answer brought no point (an empty page sets
// the at-live or at-oldest flag).
struct SpliceResult {
    std::size_t added = 0;
    std::size_t before = 0;
};
template <class Record>
std::optional<SpliceResult> splice_page(Panel& panel, const PagingJob& job, DataResponse<Record>&& answer);

}  // namespace brenvik::engine
