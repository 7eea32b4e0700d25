/*
 * Plans what a panel's buffer needs, trims it and joins fetched pages to it. maintain_buffer only
 * reads the panel and names one step; trim_loop repeats it while that step is a trim, and
 * paging_trigger turns a remaining fetch into a job. The answer returns through splice_page, which
 * checks the job against the current edges, converts records to rates, joins them and trims again.
 * Sequence range, edge flags, boundary records and hover index must move together with the buffer.
 */
#include "engine/core/buffer_plan.hpp"

#include <algorithm>
#include <limits>

namespace brenvik::engine {
namespace {

using Kind = BufferAction::Kind;

// Both steps stop at the ends of the 64-bit range instead of wrapping. splice_page recomputes a
// job's start with the same functions, so planning and checking agree there too.
std::uint64_t before_seq(std::uint64_t seq) { return seq == 0 ? 0 : seq - 1; }
std::uint64_t after_seq(std::uint64_t seq) {
    return seq == std::numeric_limits<std::uint64_t>::max() ? seq : seq + 1;
}

std::uint32_t to_count(std::size_t n) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

// Leading points the upstream no longer holds.
std::size_t aged_points(const Panel& p) {
    if (!p.global_seq_min || !p.seq_min || *p.global_seq_min <= *p.seq_min) return 0;
    return p.buffer.lower_bound(*p.global_seq_min);
}

template <class Record>
const Record* as_kind(const std::optional<RawRecord>& raw) {
    // Null when there is no record or it is of the other kind, so a boundary left from another tag
    // type counts as no predecessor.
    return raw ? std::get_if<Record>(&*raw) : nullptr;
}

template <class Record>
constexpr TagType kind_of() {
    return std::is_same_v<Record, ServerGraphPoint> ? TagType::Server : TagType::Client;
}

}  // namespace

std::string_view direction_word(Direction d) { return d == Direction::Forward ? "forward" : "backward"; }

BufferAction maintain_buffer(const Panel& p) {
    const std::size_t n = p.buffer.size();
    if (n == 0) return {};
    const std::size_t v = p.viewport_size;
    const std::size_t aged = aged_points(p);
    if (p.viewport_seq_start) {
        const std::size_t s = p.buffer.lower_bound(*p.viewport_seq_start);
        if (s >= n) return {};
        // One view-width stays to the left of the view unless aging takes more: with s = 250, v =
        // 100 and 20 aged points, 150 go.
        const std::size_t t = std::max(s > v ? s - v : 0, aged);
        if (t > 0) return {Kind::TrimFront, 0, to_count(t)};
        const std::size_t right = n - std::min(s + v, n);
        if (right > v) return {Kind::TrimBack, 0, to_count(right - v)};
        if (s < v && !p.at_oldest) {
            if (!p.seq_min) return {};
            return {Kind::FetchBackward, before_seq(*p.seq_min), to_count(v - s)};
        }
        if (right < v && !p.at_live && p.seq_max) return {Kind::FetchForward, after_seq(*p.seq_max), to_count(v - right)};
        return {};
    }
    const std::size_t t = std::max(aged, live_front_excess(n, v));
    // The trim comes before the forward page here too: a view returned to the edge of a
    // buffer that is not at live would otherwise keep every record a page brings in until
    // the next gesture.
    if (t > 0) return {Kind::TrimFront, 0, to_count(t)};
    if (!p.at_live) return {Kind::FetchForward, p.seq_max ? after_seq(*p.seq_max) : 1, to_count(v)};
    const std::size_t s = n - std::min(n, v);  // where the live view starts
    if (s >= v || p.at_oldest || !p.seq_min) return {};
    // With n = 130 and v = 100 the view starts at 30, so 70 older records are asked for to fill
    // the room on its left.
    return {Kind::FetchBackward, before_seq(*p.seq_min), to_count(v - s)};
}

std::size_t live_front_excess(std::size_t size, std::size_t view_size) {
    const std::size_t start = size - std::min(size, view_size);
    return start > view_size ? start - view_size : 0;
}

void trim_front(Panel& p, std::size_t n) {
    const std::size_t size = p.buffer.size();
    if (n == 0 || n >= size) return;
    // The record just before the new first point, with its real counters: the predecessor
    // a later backward page's junction needs (none when its counters are unknown).
    p.buffer.record_into(n - 1, p.oldest_boundary);
    p.buffer.drop_front(n);
    p.seq_min = p.buffer.sequence.front();
    if (p.viewport_seq_start && *p.viewport_seq_start < *p.seq_min) p.viewport_seq_start = p.seq_min;
    if (p.global_seq_min) p.at_oldest = *p.seq_min <= *p.global_seq_min;
    // Hover is an index, not a sequence: after dropping 10 points, 12 becomes 2 and 7 is cleared.
    if (p.hover_index) {
        if (*p.hover_index < n) {
            p.hover_index.reset();
        } else {
            *p.hover_index -= n;
        }
    }
}

void trim_back(Panel& p, std::size_t n) {
    const std::size_t size = p.buffer.size();
    if (n == 0 || n >= size) return;
    p.buffer.drop_back(n);
    p.seq_max = p.buffer.sequence.back();
    p.at_live = p.global_seq_max && *p.seq_max >= *p.global_seq_max;
    // The new last point's own record is the predecessor of the next forward page.
    p.buffer.record_into(p.buffer.size() - 1, p.newest_boundary);
    // A view start past the new end would name no point; without one, maintain_buffer treats the
    // view as following the newest points.
    if (p.viewport_seq_start && *p.viewport_seq_start > *p.seq_max) p.viewport_seq_start.reset();
    if (p.hover_index && *p.hover_index >= p.buffer.size()) p.hover_index.reset();
}

BufferAction trim_loop(Panel& p, bool* trimmed) {
    // One trim can uncover the next, such as a back trim after a front trim. When the passes run
    // out the answer is no action, so no fetch follows.
    for (int pass = 0; pass < TRIM_PASSES; ++pass) {
        const BufferAction a = maintain_buffer(p);
        const std::size_t before = p.buffer.size();
        if (a.kind == Kind::TrimFront) {
            trim_front(p, a.count);
        } else if (a.kind == Kind::TrimBack) {
            trim_back(p, a.count);
        } else {
            return a;
        }
        if (p.buffer.size() == before) break;  // a trim of the whole buffer changes nothing
        if (trimmed != nullptr) *trimmed = true;
    }
    return {};
}

std::optional<PagingJob> paging_trigger(Panel& p, std::string_view panel_id, bool* trimmed) {
    const BufferAction a = trim_loop(p, trimmed);
    if (p.fetching) return std::nullopt;
    if (a.kind != Kind::FetchBackward && a.kind != Kind::FetchForward) return std::nullopt;
    // splice_page leaves this flag set; until it is cleared elsewhere, this function returns no
    // job for the panel.
    p.fetching = true;  // no redraw: it only keeps a second gesture from paging again
    return PagingJob{std::string(panel_id), p.tag,
                     a.kind == Kind::FetchForward ? Direction::Forward : Direction::Backward, a.count, a.start};
}

std::string sequence_url(const PagingJob& job, TagType type) {
    return "/api/sequence?tag=" + encode_tag(job.tag) + "&type=" + std::string(wire_name(type)) +
           "&seq=" + std::to_string(job.start) + "&limit=" + std::to_string(job.count) +
           "&direction=" + std::string(direction_word(job.direction));
}

template <class Record>
std::optional<SpliceResult> splice_page(Panel& p, const PagingJob& job, DataResponse<Record>&& answer) {
    const Direction direction = job.direction;
    // If seq_max is 500, a forward job must start at 501; had a trim since moved seq_max to 480,
    // 481 would be expected and the page dropped.
    const bool borders = direction == Direction::Forward ? job.start == (p.seq_max ? after_seq(*p.seq_max) : 1)
                                                         : p.seq_min && job.start == before_seq(*p.seq_min);
    if (!borders) return std::nullopt;
    std::vector<Record>& records = answer.records;
    const bool same_kind = p.buffer.kind == kind_of<Record>();
    RateBuffer points;
    if (direction == Direction::Forward) {
        if (p.seq_max) {
            const auto first_new = std::find_if(records.begin(), records.end(),
                                                [&](const Record& r) { return r.sequence > *p.seq_max; });
            records.erase(records.begin(), first_new);
        }
        if (records.empty()) {
            p.at_live = true;
            return std::nullopt;
        }
        // The stored boundary supplies the counters before the page's first record, so the rate
        // there spans the junction. It must not be replaced before this use.
        points = to_rates(records, as_kind<Record>(p.newest_boundary));
        // Sequences must keep rising across the junction, whatever the answer holds.
        if (same_kind && !p.buffer.empty()) points.keep_ascending_between(p.buffer.sequence.back(), std::nullopt);
    } else {
        if (records.empty()) {
            p.at_oldest = true;
            p.global_seq_min = answer.global_seq_min ? answer.global_seq_min : answer.seq_min;
            return std::nullopt;
        }
        // The page's first record has no predecessor here; it becomes oldest_boundary below and
        // gets its rate when the next older page arrives.
        points = to_rates(records, nullptr);
        if (const Record* oldest = as_kind<Record>(p.oldest_boundary)) {
            // The record before the buffer's first point gets its rate from the page's last record.
            points.append(to_rates(std::vector<Record>{*oldest}, &records.back()));
        }
        if (same_kind && !p.buffer.empty()) points.keep_ascending_between(std::nullopt, p.buffer.sequence.front());
        else points.keep_ascending_between(std::nullopt, std::nullopt);
    }
    if (points.empty()) return std::nullopt;

    // Taken before the points are moved away and before the final trim, so the two counts together
    // can exceed the buffer's length afterwards.
    SpliceResult result{points.size(), p.buffer.size()};
    if (!same_kind) {
        p.buffer = std::move(points);
        p.hover_index.reset();
    } else if (direction == Direction::Forward) {
        p.buffer.append(std::move(points));
    } else {
        p.buffer.prepend(std::move(points));
        if (p.hover_index) *p.hover_index += result.added;
    }

    // The range comes from the records, not the points, and does not rely on their order. Empty
    // pages have returned above, so both iterators can be read.
    const auto [lowest, highest] = std::minmax_element(
        records.begin(), records.end(), [](const Record& a, const Record& b) { return a.sequence < b.sequence; });
    p.seq_min = p.seq_min ? std::min(*p.seq_min, lowest->sequence) : lowest->sequence;
    p.seq_max = p.seq_max ? std::max(*p.seq_max, highest->sequence) : highest->sequence;
    if (answer.global_seq_min) {
        p.global_seq_min = p.global_seq_min ? std::min(*p.global_seq_min, *answer.global_seq_min) : answer.global_seq_min;
    }
    if (answer.global_seq_max) {
        p.global_seq_max = p.global_seq_max ? std::max(*p.global_seq_max, *answer.global_seq_max) : answer.global_seq_max;
    }
    if (direction == Direction::Forward) {
        // Moving can empty the record that highest points to, so this stays below the last use of
        // lowest and highest.
        p.newest_boundary = RawRecord(std::move(records.back()));
        p.at_live = p.global_seq_max && *p.seq_max >= *p.global_seq_max;
    } else {
        p.oldest_boundary = RawRecord(std::move(records.front()));
        if (!p.at_oldest) p.at_oldest = p.global_seq_min && *p.seq_min <= *p.global_seq_min;
    }
    // A fetch the plan asks for here is ignored; the next paging_trigger plans it again.
    trim_loop(p);
    return result;
}

// The template's body is visible only in this file, so each record type needs its instantiation
// here or callers fail to link.
template std::optional<SpliceResult> splice_page(Panel&, const PagingJob&, DataResponse<ClientGraphPoint>&&);
template std::optional<SpliceResult> splice_page(Panel&, const PagingJob&, DataResponse<ServerGraphPoint>&&);

}  // namespace brenvik::engine
