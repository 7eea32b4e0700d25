#include "create_app.hpp"

#include "server/routes/api.hpp"
#include "server/routes/health.hpp"

namespace brenvik {

http::App create_app(AppState state) {
    http::Router router;
    router.add("/api/data", &routes::api_data);
    router.add("/api/sequence", &routes::api_sequence);
    router.add("/api/oldest", &routes::api_oldest);
    router.add("/api/status", &routes::api_status);
    router.add("/api/series", &routes::api_series);
    router.add("/health", &routes::health);
    return http::App(std::move(state), std::move(router));
}

}  // namespace brenvik
