#pragma once
// The front-end files served from the executable's read-only data, one route each.

#include "server/http/router.hpp"

#include <span>
#include <string_view>

namespace brenvik::routes {

struct StaticAsset {
    std::string_view path;          // route
    std::string_view content_type;  // sent as is; nosniff makes it matter
    std::string_view file;          // name of the embedded file
};

// Every served file, including the graph engine's two files when they are built in.
extern const std::span<const StaticAsset> STATIC_ASSETS;

void add_static_routes(http::Router& router);

}  // namespace brenvik::routes
