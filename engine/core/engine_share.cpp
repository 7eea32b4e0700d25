// Shareable views and export: the view's state for the page's address, putting a view back
// from it, and the records as CSV.

#include "engine/core/engine.hpp"

#include "engine/core/csv_export.hpp"
#include "engine/core/format.hpp"
#include "engine/core/frame.hpp"
#include "engine/core/viewport.hpp"

#include "common/json_writer.hpp"

#include <algorithm>
#include <cmath>

namespace brenvik::engine {
namespace {

// "2024-05-01 12:00:10" (UTC); "" for a time that did not parse.
std::string utc_text(double seconds) {
    if (!std::isfinite(seconds)) return "";
    const CivilTime c = civil_from_seconds(seconds);
    return date_ymd(c) + " " + clock_hms(c);
}

}  // namespace

std::string Engine::view_state(std::string_view panel_id) {
    auto guard = lock_panels_read("view_state");
    if (!guard) return "";
    const Panel* p = find_panel(panel_id);
    if (p == nullptr || p->buffer.empty()) return "";
    const VisibleRange vr = visible_range(*p);
    // A view that starts past the last record gives start and end both equal to the buffer's size;
    // without this return, the reads at start and end - 1 would miss the view.
    if (vr.end <= vr.start) return "";
    const RateBuffer& b = p->buffer;
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("pinned");
    // A set start alone does not count as pinned. With 500 records and a view of rows 400 to 499,
    // end is 500 and the answer is false, because no newer record lies beyond the view.
    w.boolean(p->viewport_seq_start.has_value() && vr.end < b.size());
    w.key("first_sequence");
    w.unsigned_int(b.sequence[vr.start]);
    w.key("last_sequence");
    w.unsigned_int(b.sequence[vr.end - 1]);
    w.key("size");
    // This is the requested size, which can be larger than the number of records between the two
    // sequences.
    w.unsigned_int(p->viewport_size);
    w.key("first");
    w.string(utc_text(b.time_s[vr.start]));
    w.key("last");
    w.string(utc_text(b.time_s[vr.end - 1]));
    w.end_object();
    return out;
}

Engine::ViewStep Engine::restore_view(std::string_view panel_id, std::uint64_t first_sequence, std::uint32_t size) {
    ViewStep step;
    auto guard = lock_panels_write("restore_view");
    if (!guard) return step;
    Panel* p = lookup(panel_id);
    if (p == nullptr || p->buffer.empty()) return step;
    // Must come before the cap on the start below, which counts back from the buffer's end by this
    // size.
    p->viewport_size = std::clamp(size, MIN_VIEWPORT_SIZE, MAX_RESTORED_VIEW);
    // Never before the oldest record the upstream holds, nor past the newest view: nothing
    // would ever fill those.
    std::uint64_t start = std::max(first_sequence, p->global_seq_min.value_or(0));
    const RateBuffer& b = p->buffer;
    // With sequences 1 to 1000 and a size of 100 the cap is the record at index 900, sequence 901,
    // so a requested start of 950 becomes 901. The inner min keeps the index at 0 when the view is
    // larger than the buffer. Away from the live end newer records may still be fetched, so no cap
    // applies.
    if (p->at_live) start = std::min(start, b.sequence[b.size() - std::min<std::size_t>(p->viewport_size, b.size())]);
    p->viewport_seq_start = start;
    p->hover_index.reset();
    // Decided before trigger_paging, which may trim the buffer and so change its first sequence.
    const bool before_buffer = *p->viewport_seq_start < p->buffer.sequence[0] && !p->at_oldest;
    trigger_paging(panel_id, *p, step.jobs);
    redraw(*p);
    // Paging is reported only when the wanted start lies before the buffer and a fetch is recorded
    // or already under way; otherwise the caller would wait for records that nobody has asked for.
    step.kind = before_buffer && (!step.jobs.empty() || p->fetching) ? ViewStep::Kind::Paging : ViewStep::Kind::Moved;
    return step;
}

std::string Engine::export_csv(std::string_view panel_id, bool whole_buffer) {
    auto guard = lock_panels_read("export_csv");
    if (!guard) return "";
    const Panel* p = find_panel(panel_id);
    if (p == nullptr || p->buffer.empty()) return "";
    // Rows are given as a half-open range, so the buffer's size is the end that includes its last
    // record.
    if (whole_buffer) return records_csv(*p, 0, p->buffer.size());
    const VisibleRange vr = visible_range(*p);
    return records_csv(*p, vr.start, vr.end);
}

}  // namespace brenvik::engine
