/*
 * Fills a route table and hands it, with the shared state, to the App that will answer requests.
 * Routes marked OnUpstream are the ones for which App::may_wait returns true.
 */
#include "server/create_app.hpp"

#include "server/routes/api.hpp"
#include "server/routes/health.hpp"
#include "server/routes/index_page.hpp"
#include "server/routes/popout_page.hpp"
#include "server/routes/static_assets.hpp"

namespace brenvik {

http::App create_app(AppState state) {
    http::Router router;
    router.add("/api/data", &routes::api_data, http::Waits::OnUpstream);
    router.add("/api/sequence", &routes::api_sequence, http::Waits::OnUpstream);
    router.add("/api/oldest", &routes::api_oldest, http::Waits::OnUpstream);
    router.add("/api/status", &routes::api_status, http::Waits::OnUpstream);
    router.add("/api/series", &routes::api_series, http::Waits::OnUpstream);
    router.add("/", &routes::index_page, http::Waits::OnUpstream);
    router.add("/popout", &routes::popout_page);
    router.add("/health", &routes::health);
    // Runs last, so a path repeated in there would replace the handler registered above.
    routes::add_static_routes(router);
    return http::App(std::move(state), std::move(router));
}

}  // namespace brenvik
