#pragma once
// The shared state every handler reads; built once when serving starts, never changed.

#include "server/config.hpp"
#include "server/upstream/morv_client.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace brenvik {

struct AppState {
    // The one upstream client; copies of the state share its connection pool.
    std::shared_ptr<const MorvClient> client;
    // Largest record count the API forwards upstream; nullopt: unlimited.
    std::optional<std::uint64_t> api_max_limit;
    // Interval of the browser's tag-health sweep, embedded in the dashboard page.
    std::uint64_t tag_health_refresh_secs = DEFAULT_TAG_HEALTH_REFRESH_SECS;
};

}  // namespace brenvik
