// fetch_direction: one recorded paging job, fetched through /api/sequence and spliced
// onto the end of the buffer it extends.

#include "engine/core/engine.hpp"

#include "engine/core/console_text.hpp"
#include "engine/core/records.hpp"

#include "common/json_reader.hpp"

namespace brenvik::engine {

// The returned id is the only handle to the job: page_begin and page_finish look it up by that id.
// An id whose job was swept out here is simply unknown to them later, which both accept.
std::uint32_t Engine::record_job(PagingJob job) {
    // A job the shell never started must not outlive the next one for its panel.
    std::erase_if(pages_, [&](const auto& kv) { return !kv.second.begun && kv.second.job.panel_id == job.panel_id; });
    const std::uint32_t id = next_job_++;
    // The tag type here is a placeholder; page_begin overwrites it with the panel's own before
    // anything reads it.
    pages_.emplace(id, PendingPage{std::move(job), TagType::Client, false});
    return id;
}

LoadStep Engine::page_begin(std::uint32_t job_id) {
    const auto it = pages_.find(job_id);
    // An unknown id means the job was swept out by record_job or has already ended, so there is
    // nothing to fetch.
    if (it == pages_.end()) return LoadStep{StepKind::Done};
    PendingPage& page = it->second;
    {
        auto guard = lock_panels_read("fetch_direction");
        const Panel* p = guard ? lookup(page.job.panel_id) : nullptr;
        // Null covers both a refused lock and a panel that has gone. The job is erased either way,
        // so a page_finish with this id would return at once.
        if (p == nullptr) {
            pages_.erase(it);
            return LoadStep{StepKind::Done};
        }
        page.type = p->tag_type;
        // From here on record_job no longer sweeps this job out when another one is recorded for
        // the same panel. The type is kept beside it so that page_finish can choose the parser
        // without looking the panel up.
        page.begun = true;
    }
    set_fetching(page.job.panel_id, true);
    std::string path = sequence_url(page.job, page.type);
    log(ConsoleLevel::Log, quoted_panel("panel '", page.job.panel_id, "' fetching ") +
                               std::string(direction_word(page.job.direction)) + ": " + path);
    return LoadStep{StepKind::Fetch, std::move(path), page.type};
}

void Engine::page_finish(std::uint32_t job_id, const HttpOutcome& outcome) {
    const auto it = pages_.find(job_id);
    if (it == pages_.end()) return;
    // Moved out before the erase because the rest of the function still reads the job; a second
    // call with the same id then finds nothing.
    const PendingPage page = std::move(it->second);
    pages_.erase(it);
    const std::string& id = page.job.panel_id;
    if (outcome.transport_error) {
        log(ConsoleLevel::Warn, "fetch_direction failed: " + *outcome.transport_error);
        set_fetching(id, false);
        return;
    }
    // Every other failure is silent: the next gesture plans and asks again.
    if (outcome.status < 200 || outcome.status > 299 || outcome.read_error) {
        set_fetching(id, false);
        return;
    }
    // The response type has to be fixed at compile time, so the two calls below pass it as an
    // empty type_identity tag and share one body.
    auto parse_and_install = [&](auto tag) {
        using Response = typename decltype(tag)::type;
        auto parsed = json::read<Response>(outcome.body);
        if (!parsed) {
            set_fetching(id, false);
            return;
        }
        install_page(page.job, std::move(*parsed));
    };
    if (page.type == TagType::Server) {
        parse_and_install(std::type_identity<ServerDataResponse>{});
    } else {
        parse_and_install(std::type_identity<ClientDataResponse>{});
    }
}

template <class Response>
void Engine::install_page(const PagingJob& job, Response&& response) {
    const std::string_view panel_id = job.panel_id;
    auto guard = lock_panels_write("fetch_direction");
    if (!guard) return;
    // Re-read everything: the panel may have changed or gone while the request was out.
    Panel* p = lookup(panel_id);
    if (p == nullptr) return;
    // An empty result only skips the log line; the steps after it run regardless.
    if (const auto spliced = splice_page(*p, job, std::move(response))) {
        log(ConsoleLevel::Log, quoted_panel("panel '", panel_id, "' spliced ") +
                                   std::to_string(spliced->added) + " rate points " +
                                   std::string(direction_word(job.direction)) + " (buffer: " +
                                   std::to_string(spliced->before) + " \xE2\x86\x92 " +
                                   std::to_string(p->buffer.size()) + ")");
    }
    // Cleared under the same write lock as the splice, so no other holder of the lock sees the new
    // records with the flag still set.
    p->fetching = false;
    redraw(*p);
}

}  // namespace brenvik::engine
