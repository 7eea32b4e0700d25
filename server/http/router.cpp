/*
 * Keeps one entry per path: adding a path again replaces both its handler and its wait mark.
 */
#include "server/http/router.hpp"

namespace brenvik::http {

void Router::add(std::string_view path, Handler handler, Waits waits) {
    routes_.insert_or_assign(std::string(path), Route{handler, waits});
}

Handler Router::find(std::string_view path) const {
    auto it = routes_.find(path);
    return it == routes_.end() ? nullptr : it->second.handler;
}

// An unknown path counts as not waiting.
bool Router::waits_on_upstream(std::string_view path) const {
    auto it = routes_.find(path);
    return it != routes_.end() && it->second.waits == Waits::OnUpstream;
}

}  // namespace brenvik::http
