/*
 * Caches a panel's error episodes, chooses the one to step to, moves the view there and words the
 * stale warning and read-out. The state is in p.incidents: panel_episodes fills the cache,
 * centre_on records the focus and step_reference reads it back. Episodes hold row numbers of the
 * buffer, so take them from panel_episodes again after the buffer changes.
 */
#include "engine/core/incidents.hpp"

#include "engine/core/cadence.hpp"
#include "engine/core/format.hpp"
#include "engine/core/frame.hpp"
#include "engine/core/poll_mode.hpp"

#include "common/json_writer.hpp"

#include <algorithm>
#include <cmath>

namespace brenvik::engine {

// The reference is to the panel's own vector: a later call that finds another key replaces its
// contents, and pointers from episode_toward go with them.
const std::vector<Episode>& panel_episodes(Panel& p) {
    PanelIncidents& s = p.incidents;
    PanelIncidents::BufferKey key;
    key.size = p.buffer.size();
    if (key.size > 0) {
        key.first = p.buffer.sequence[0];
        key.last = p.buffer.sequence[key.size - 1];
    }
    // The search also takes the record before row 0, so a new predecessor must miss the cache even
    // when the rows are the same.
    if (p.oldest_boundary) key.predecessor = std::visit([](const auto& r) { return r.sequence; }, *p.oldest_boundary);
    if (s.episodes_of != key) {
        s.episodes = find_episodes(p.buffer, p.oldest_boundary);
        s.episodes_of = key;
    }
    return s.episodes;
}

std::uint64_t view_middle2(const Panel& p) {
    const VisibleRange vr = visible_range(p);
    if (vr.end <= vr.start) return 0;
    // Sequences 10 and 15 give 25, so the middle 12.5 needs no rounding.
    return p.buffer.sequence[vr.start] + p.buffer.sequence[vr.end - 1];
}

std::uint64_t step_reference(const Panel& p, const std::vector<Episode>& episodes) {
    if (p.incidents.focus) {
        const auto it = std::lower_bound(episodes.begin(), episodes.end(), *p.incidents.focus,
                                         [](const Episode& e, std::uint64_t seq) { return e.first_sequence < seq; });
        const VisibleRange vr = visible_range(p);
        // The remembered episode may have left the buffer or the view; one row inside the
        // half-open visible range is enough to keep it.
        if (it != episodes.end() && it->first_sequence == *p.incidents.focus && it->last_row >= vr.start &&
            it->first_row < vr.end) {
            return middle2(*it);
        }
    }
    // Following the live edge, the previous episode is the newest one.
    if (!p.buffer.empty() && poll_mode(p) == PollMode::Live) return 2 * p.buffer.sequence[p.buffer.size() - 1] + 1;
    return view_middle2(p);
}

const Episode* episode_toward(const std::vector<Episode>& episodes, std::uint64_t reference2, int direction) {
    // Episodes do not overlap, so their middles rise in buffer order.
    const auto after = std::upper_bound(episodes.begin(), episodes.end(), reference2,
                                        [](std::uint64_t r, const Episode& e) { return r < middle2(e); });
    // Both searches are strict, so an episode centred on the reference is skipped: with doubled
    // middles 20, 50 and 80 and reference 50, forward gives 80 and back gives 20.
    if (direction > 0) return after == episodes.end() ? nullptr : &*after;
    auto before = std::lower_bound(episodes.begin(), after, reference2,
                                   [](const Episode& e, std::uint64_t r) { return middle2(e) < r; });
    return before == episodes.begin() ? nullptr : &*(before - 1);
}

void centre_on(Panel& p, const Episode& e) {
    const std::size_t len = p.buffer.size();
    const std::size_t count = std::min<std::size_t>(p.viewport_size, len);
    if (count == 0) return;
    p.incidents.focus = e.first_sequence;
    const std::size_t middle = e.first_row + (e.last_row - e.first_row) / 2;
    const std::size_t half = count / 2;
    // Where records beyond the buffer's end are still to come, the view is pinned where
    // they will be, and the page it then asks for fills it.
    const bool short_before = middle < half && !p.at_oldest;
    // With 1000 rows, a view of 100 and middle row 980, 930 + 100 passes the end. The min keeps
    // the unsigned difference from wrapping.
    const bool short_after = middle - std::min(middle, half) + count > len && !p.at_live;
    if (short_before || short_after) {
        const std::uint64_t mid_seq = p.buffer.sequence[middle];
        // Counts back in sequences, not rows, since the start may have no row yet.
        p.viewport_seq_start = std::max(mid_seq > half ? mid_seq - half : 0, p.global_seq_min.value_or(0));
        return;
    }
    // The same view at the live end starts at row 900, not 930, so it stays full.
    const std::size_t start = std::min(middle > half ? middle - half : 0, len - count);
    p.viewport_seq_start = p.buffer.sequence[start];
}

std::string stale_note(const Panel& p, double now_ms, bool listed) {
    const RateBuffer& b = p.buffer;
    if (b.empty() || poll_mode(p) != PollMode::Live || !std::isfinite(now_ms)) return "";
    const double newest_s = b.time_s[b.size() - 1];
    if (!std::isfinite(newest_s)) return "";
    const double cadence_s = suggested_refresh_ms(b) / 1000.0;
    const double age_s = now_ms / 1000.0 - newest_s;
    // A cadence of 5 s waits 30 s, one of 20 s waits 60 s; the negated test also gives no note
    // when the cadence is NaN.
    if (!(age_s > std::max(3.0 * cadence_s, STALE_MIN_S))) return "";
    std::string note = "No new records since " + clock_hms(civil_from_seconds(newest_s)) + " (" +
                       duration_words(age_s) + ")";
    if (!listed) note += "; the upstream no longer lists " + p.tag;
    return note;
}

std::string episode_json(const Episode& e, TagType kind, SeriesMode mode) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("start");
    w.string(clock_hms(civil_from_seconds(e.start_s)));
    w.key("duration");
    w.string(duration_words(e.duration_s));
    w.key("outage");
    w.boolean(e.outage);
    w.key("totals");
    w.begin_array();
    const auto table = attributes_of(kind);
    for (std::size_t j = 0; j < error_counter_count(kind); ++j) {
        const AttributeDef& a = table[error_attribute(kind, j)];
        w.begin_object();
        w.key("name");
        w.string(a.name);
        w.key("value");
        w.unsigned_int(e.totals[j]);
        w.key("color");
        w.string(a.color(mode));
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return out;
}

std::optional<TimeSpan> span_under(const Panel& p, double x0_css, double x1_css, double width_css,
                                   double height_css) {
    const Layout lay = Layout::of_canvas(width_css, height_css);
    if (p.buffer.empty() || !(lay.plot_width > 0.0) || !std::isfinite(x0_css) || !std::isfinite(x1_css)) {
        return std::nullopt;
    }
    const FrameGeometry g = time_geometry(p, lay);
    if (g.shown() == 0) return std::nullopt;
    // Inverse of x_of: with a 600 px plot and a divisor of 300 s, x = 210 lies 150 px in, so 75 s
    // after the first record.
    const auto time_at = [&](double x) {
        const double in_plot = std::clamp(x, MARGIN_LEFT_CSS, lay.right);
        return g.x_first + (in_plot - MARGIN_LEFT_CSS) / lay.plot_width * g.x_divisor;
    };
    TimeSpan span{time_at(x0_css), time_at(x1_css)};
    if (span.to_s < span.from_s) std::swap(span.from_s, span.to_s);
    return span;
}

}  // namespace brenvik::engine
