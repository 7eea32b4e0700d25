#include "create_app.hpp"

#include "server/routes/health.hpp"
#include "server/routes/index_page.hpp"
#include "server/routes/popout_page.hpp"
#include "server/routes/static_assets.hpp"

namespace brenvik {

http::App create_app(AppState state) {
    http::Router router;
    router.add("/", &routes::index_page);
    router.add("/popout", &routes::popout_page);
    router.add("/health", &routes::health);
    routes::add_static_routes(router);
    return http::App(std::move(state), std::move(router));
}

}  // namespace brenvik
