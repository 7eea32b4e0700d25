/*
 * Serves the dashboard: fetches both tag lists at once, gives the two results to render_index and
 * logs what comes back in the IndexPage. I/O and logging sit here; filtering, sorting and page
 * text belong to render_index. A failed fetch becomes a warning and an emptier page, not an error
 * answer.
 */
#include "server/routes/index_page.hpp"

#include "server/routes/index_render.hpp"
#include "server/web_files.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace brenvik::routes {

namespace {
constexpr std::string_view TARGET = "brenvik::routes::index";
}

// ctx is used again after the suspension, so the caller must keep it alive until the coroutine
// completes.
boost::asio::awaitable<http::Response> index_page(const http::RequestContext& ctx) {
    using namespace boost::asio::experimental::awaitable_operators;
    const MorvClient& client = *ctx.state.client;
    // Both run to completion: fetch_tags reports failure as a value, never by throwing,
    // so neither is cancelled by the other.
    auto [servers, clients] = co_await (client.fetch_tags(StatType::Server) && client.fetch_tags(StatType::Client));

    IndexPage page =
        render_index(web::file("index.html"), std::move(servers), std::move(clients), ctx.state.tag_health_refresh_secs);
    // Both errors can be set in one request, so they are tested separately.
    if (page.server_error) {
        BRENVIK_WARN(TARGET, "failed to fetch server tags from morvantile", {log::display("error", *page.server_error)},
                     ctx.span);
    }
    if (page.client_error) {
        BRENVIK_WARN(TARGET, "failed to fetch client tags from morvantile", {log::display("error", *page.client_error)},
                     ctx.span);
    }
    // One sum for both lists.
    if (page.rejected > 0) {
        BRENVIK_WARN(TARGET, "filtered invalid tags from upstream /tags",
                     {log::number("rejected", static_cast<std::uint64_t>(page.rejected))}, ctx.span);
    }
    // The counts are those after filtering, and 0 for a list whose fetch failed.
    BRENVIK_INFO(TARGET, "served index page",
                 {log::number("server_tags", static_cast<std::uint64_t>(page.server_tags)),
                  log::number("client_tags", static_cast<std::uint64_t>(page.client_tags))},
                 ctx.span);
    co_return http::text_response(http::bhttp::status::ok, "text/html; charset=utf-8", std::move(page.html));
}

}  // namespace brenvik::routes
