/*
 * Registers one route for each entry of a compile-time table. The public list STATIC_ASSETS views
 * the same table, so the list and the routes cannot differ. A request is answered with the
 * embedded bytes and the entry's content type.
 */
#include "server/routes/static_assets.hpp"

#include "shell/http/response.hpp"
#include "server/web_files.hpp"

#include <array>
#include <utility>

namespace brenvik::routes {

namespace {

constexpr std::array ASSETS{
    StaticAsset{"/favicon.ico", "image/x-icon", "favicon.ico"},
    StaticAsset{"/js/glue.js", "application/javascript", "js/glue.js"},
    StaticAsset{"/js/index.js", "application/javascript", "js/index.js"},
    StaticAsset{"/js/popout.js", "application/javascript", "js/popout.js"},
    StaticAsset{"/css/index.css", "text/css", "css/index.css"},
    StaticAsset{"/css/popout.css", "text/css", "css/popout.css"},
#ifdef BRENVIK_HAS_WASM
    StaticAsset{"/js/brenvik_wasm.js", "application/javascript", "engine/brenvik_wasm.js"},
    StaticAsset{"/js/brenvik_wasm_bg.wasm", "application/wasm", "engine/brenvik_wasm_bg.wasm"},
#endif
};

// Handlers are plain function pointers, so each asset gets its own instantiation.
template <std::size_t I>
boost::asio::awaitable<http::Response> serve(const http::RequestContext&) {
    // Looked up on the first request for this asset and then kept for the life of the process; the
    // initialisation runs once even when several threads arrive together.
    static const std::string_view bytes = web::file(ASSETS[I].file);
    co_return http::static_response(ASSETS[I].content_type, bytes);
}

// Folds over the indices 0 to ASSETS.size() - 1, so a new table row gets its route without a
// change here.
template <std::size_t... I>
void add_all(http::Router& router, std::index_sequence<I...>) {
    (router.add(ASSETS[I].path, &serve<I>), ...);
}

}  // namespace

const std::span<const StaticAsset> STATIC_ASSETS{ASSETS};

void add_static_routes(http::Router& router) {
    add_all(router, std::make_index_sequence<ASSETS.size()>{});
}

}  // namespace brenvik::routes
