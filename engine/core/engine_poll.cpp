// poll_tick: one page-level live-follow pass. The plan and every answer are applied under
// the locks; the requests themselves are the shell's, made with no lock held.

#include "engine/core/engine.hpp"
#include "engine/core/behind_live.hpp"

#include "engine/core/console_text.hpp"
#include "engine/core/render.hpp"

#include "common/json_reader.hpp"

#include <algorithm>

namespace brenvik::engine {
namespace {

// ["a", "b"], or [] when empty.
std::string quoted_list(const std::vector<std::string>& tags) {
    std::string s = "[";
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (i) s += ", ";
        s += '"';
        s += tags[i];
        s += '"';
    }
    return s + "]";
}

}  // namespace

std::uint32_t Engine::poll_begin() {
    PendingTick tick;
    {
        auto panels_guard = lock_panels_read("poll_tick");
        if (!panels_guard) return 0;
        auto cursors_guard = tag_cursors_lock_.try_write();
        if (!cursors_guard) {
            report_reentry("poll_tick");
            return 0;
        }
        std::vector<std::string> ids = sorted_ids();
        std::vector<NamedPanel> panels;
        panels.reserve(ids.size());
        for (const std::string& id : ids) panels.push_back(NamedPanel{id, lookup(id)});
        tick.plan = plan_poll(panels, tag_cursors_);
        // Released TAG_CURSORS first, then PANELS (reverse declaration order).
    }
    // Ticks never overlap; one left behind by a page that stopped mid-tick goes now.
    ticks_.clear();
    const std::uint32_t id = next_tick_++;
    ticks_.emplace(id, std::move(tick));
    return id;
}

std::optional<std::string> Engine::poll_next(std::uint32_t tick_id) {
    const auto it = ticks_.find(tick_id);
    if (it == ticks_.end() || it->second.failed || it->second.next >= it->second.plan.requests.size()) {
        return std::nullopt;
    }
    std::string path = series_poll_url(it->second.plan.requests[it->second.next]);
    log(ConsoleLevel::Log, "poll_tick: " + path);
    return path;
}

bool Engine::poll_apply(std::uint32_t tick_id, const HttpOutcome& outcome) {
    const auto it = ticks_.find(tick_id);
    if (it == ticks_.end() || it->second.next >= it->second.plan.requests.size()) return false;
    PendingTick& tick = it->second;
    auto stop = [&](std::string line) {
        log(ConsoleLevel::Warn, line);
        tick.failed = true;
        return false;
    };
    if (outcome.transport_error) return stop("poll_tick fetch failed: " + *outcome.transport_error);
    if (outcome.status < 200 || outcome.status > 299) {
        return stop("poll_tick returned HTTP " + std::to_string(outcome.status));
    }
    if (outcome.read_error) return stop("poll_tick body read failed: " + *outcome.read_error);
    auto answer = json::read<SeriesEnvelope>(outcome.body);
    if (!answer) return stop("poll_tick series parse failed: " + answer.error());
    if (!answer->missing.empty() || !answer->busy.empty() || !answer->failed.empty()) {
        log(ConsoleLevel::Log, "poll_tick no-series tags \xE2\x80\x94 missing: " +
                                   quoted_list(answer->missing) + ", busy: " + quoted_list(answer->busy) +
                                   ", failed: " + quoted_list(answer->failed));
    }
    const PollRequest& request = tick.plan.requests[tick.next++];
    apply_answer(request, *answer, tick.plan.reloads);
    return true;
}

void Engine::apply_answer(const PollRequest& request, const SeriesEnvelope& answer,
                          std::vector<std::string>& reloads) {
    auto panels_guard = lock_panels_write("poll_tick");
    if (!panels_guard) return;
    auto cursors_guard = tag_cursors_lock_.try_write();
    if (!cursors_guard) {
        report_reentry("poll_tick");
        return;
    }
    std::vector<Panel*> changed;
    for (const auto& [series, entry] : pair_series_entries(answer, request)) {
        update_tag_cursor(tag_cursors_, request.type, *entry, *series);
        for (const PollMember& member : entry->members) {
            Panel* p = lookup(member.panel_id);
            if (p == nullptr || p->fetching) continue;
            // The trim loop below runs on every changed panel, so a live one may lose its
            // excess front points before its append instead of after it.
            const ApplyResult result = member.live ? apply_series_live(*p, *entry, *series, FrontRoom::TrimFirst)
                                                   : apply_series_aging(*p, *series);
            if (result == ApplyResult::Rejected) {
                reloads.push_back(member.panel_id);
            } else {
                changed.push_back(p);
            }
        }
    }
    // One answer may change dozens of panels: their frames are drawn together in the next
    // animation frame, not one by one inside the apply.
    std::sort(changed.begin(), changed.end());  // an answer may repeat a tag
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    for (Panel* p : changed) {
        trim_loop(*p);
        redraw_later(*p);
    }
}

std::vector<std::string> Engine::poll_end(std::uint32_t tick_id) {
    std::vector<std::string> reloads;
    const auto it = ticks_.find(tick_id);
    if (it == ticks_.end()) return reloads;
    // A tick that ended early reloads nothing: the next tick plans those panels again.
    if (!it->second.failed) {
        reloads = std::move(it->second.plan.reloads);
        std::sort(reloads.begin(), reloads.end());
        reloads.erase(std::unique(reloads.begin(), reloads.end()), reloads.end());
    }
    ticks_.erase(it);
    return reloads;
}

void Engine::reload_failed(std::string_view panel_id, std::string_view message) {
    log(ConsoleLevel::Warn, quoted_panel("panel '", panel_id, "' resync reload failed: JsValue(\"") +
                                std::string(message) + "\")");
}

std::uint32_t Engine::suggested_refresh_ms(std::string_view panel_id) {
    auto guard = lock_panels_read("suggested_refresh_ms");
    if (!guard) return 0;
    const Panel* p = lookup(panel_id);
    return p == nullptr ? 0 : brenvik::engine::suggested_refresh_ms(p->buffer);
}

double Engine::behind_live_ms(std::string_view panel_id) {
    auto guard = lock_panels_read("behind_live_ms");
    if (!guard) return AT_LIVE_EDGE;
    const Panel* p = lookup(panel_id);
    return p == nullptr ? AT_LIVE_EDGE : brenvik::engine::behind_live_ms(*p);
}

}  // namespace brenvik::engine
