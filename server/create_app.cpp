#include "create_app.hpp"

#include "server/routes/health.hpp"

namespace brenvik {

http::App create_app(AppState state) {
    http::Router router;
    router.add("/health", &routes::health);
    return http::App(std::move(state), std::move(router));
}

}  // namespace brenvik
