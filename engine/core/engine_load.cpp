// fetch_and_draw and the resync reload: the latest records of a panel's tag, installed
// as its whole buffer.

#include "engine/core/engine.hpp"

#include "engine/core/console_text.hpp"
#include "engine/core/records.hpp"

#include "common/json_reader.hpp"

#include <string>

namespace brenvik::engine {

// First half of a load: checks the panel, marks it as fetching and answers the path to GET. An
// initial load of a panel that already has records is Done without a request, while a resync
// always fetches.
LoadStep Engine::load_begin(std::string_view panel_id, LoadMode mode) {
    std::string tag;
    TagType type = TagType::Client;
    {
        // The guard lives only in this block. set_fetching below takes the write lock, which would
        // be refused while this read lock is held; tag and type are copied out for use after the
        // release.
        auto guard = lock_panels_read("load_latest");
        if (!guard) return failed("engine busy: panel registry locked");
        const Panel* p = lookup(panel_id);
        if (p == nullptr) return failed(not_found(panel_id));
        if (mode == LoadMode::Initial && !p->buffer.empty()) return LoadStep{StepKind::Done};
        tag = p->tag;
        type = p->tag_type;
    }
    set_fetching(panel_id, true);
    std::string path = "/api/data?tag=" + encode_tag(tag) + "&type=" + std::string(wire_name(type)) +
                       "&limit=" + std::to_string(INITIAL_LOAD_LIMIT);
    log(ConsoleLevel::Log, quoted_panel("panel '", panel_id, "' ") +
                               (mode == LoadMode::Initial ? "initial load" : "resync reload") + ": " + path);
    return LoadStep{StepKind::Fetch, std::move(path), type};
}

LoadStep Engine::load_finish(std::string_view panel_id, LoadMode, TagType type, const HttpOutcome& outcome) {
    // Every failure clears the fetching mark that load_begin set. It takes the write lock, so it
    // must run while no registry guard is held.
    auto fail = [&](std::string text) {
        set_fetching(panel_id, false);
        return failed(std::move(text));
    };
    // The transport error is read first because without a response the status is still 0 and would
    // be reported as HTTP 0.
    if (outcome.transport_error) return fail("fetch failed: " + *outcome.transport_error);
    if (outcome.status < 200 || outcome.status > 299) {
        return fail("server returned HTTP " + std::to_string(outcome.status));
    }
    // Compares only the first 16 characters, so "application/json; charset=utf-8" passes; an
    // absent header passes too.
    if (outcome.content_type && outcome.content_type->compare(0, 16, "application/json") != 0) {
        return fail("unexpected content type '" + *outcome.content_type + "', expected application/json");
    }
    if (outcome.read_error) return fail("read response failed: " + *outcome.read_error);

    // The argument is an empty tag that carries only the response type, so one body serves both
    // server and client records.
    auto parse_and_install = [&](auto tag) -> LoadStep {
        using Response = typename decltype(tag)::type;
        auto parsed = json::read<Response>(outcome.body);
        if (!parsed) return fail("JSON parse error: " + parsed.error());
        Response& response = *parsed;
        if (response.records.empty()) return fail("no data available for this tag");
        log(ConsoleLevel::Log, quoted_panel("panel '", panel_id, "' received ") +
                                   std::to_string(response.records.size()) +
                                   (type == TagType::Server ? " server records" : " client records"));
        LoadStep step = install(panel_id, std::move(response));
        // install has released its lock by the time it returns, so the mark can be cleared here.
        if (step.kind == StepKind::Failed) set_fetching(panel_id, false);
        return step;
    };
    if (type == TagType::Server) return parse_and_install(std::type_identity<ServerDataResponse>{});
    return parse_and_install(std::type_identity<ClientDataResponse>{});
}

// Replaces the panel's whole buffer with the response. Rates are computed before the lock is
// taken, and a failure leaves the panel's old records in place.
template <class Response>
LoadStep Engine::install(std::string_view panel_id, Response&& response) {
    RateBuffer points = to_rates(response.records, nullptr);
    if (points.empty()) return failed("insufficient data to compute rates (need at least 2 records)");
    auto guard = lock_panels_write("load_latest");
    if (!guard) return failed("engine busy: panel registry locked");
    // Re-read everything: the panel may have changed or gone while the request was out.
    Panel* p = lookup(panel_id);
    if (p == nullptr) return failed(not_found(panel_id));
    const std::size_t n = points.size();
    // Shows the newest part of the load: 599 rows start the view at row 299, leaving 300 rows to
    // the end, while 300 rows or fewer start at row 0. It is read before points is moved away.
    const std::uint64_t view_start = points.sequence[n > RECORDS_SHOWN_AFTER_LOAD ? n - RECORDS_SHOWN_AFTER_LOAD : 0];
    p->buffer = std::move(points);
    p->seq_min = response.seq_min;
    p->seq_max = response.seq_max;
    p->global_seq_min = response.global_seq_min;
    p->global_seq_max = response.global_seq_max;
    // The raw end records are kept beside the rates. Moving them out is possible only now that
    // to_rates has read the records.
    p->oldest_boundary = RawRecord(std::move(response.records.front()));
    p->newest_boundary = RawRecord(std::move(response.records.back()));
    p->live_cursor.reset();
    // Live means the loaded records reach the newest the upstream has; if either bound is absent
    // the panel counts as not live.
    p->at_live = p->seq_max && p->global_seq_max && *p->seq_max >= *p->global_seq_max;
    // Unlike at_live, this is only ever raised here: once the oldest record has been reached, a
    // reload of the latest records does not clear it.
    if (!p->at_oldest) p->at_oldest = p->seq_min && p->global_seq_min && *p->seq_min <= *p->global_seq_min;
    p->viewport_seq_start = view_start;
    // A hover index from an earlier buffer would point at an unrelated record.
    if (p->hover_index && *p->hover_index >= p->buffer.size()) p->hover_index.reset();
    trim_loop(*p);
    // Cleared before the redraw, so a single drawing shows both the new records and the end of the
    // fetch.
    p->fetching = false;
    redraw(*p);
    return LoadStep{StepKind::Done};
}

}  // namespace brenvik::engine
