#include "router.hpp"

namespace brenvik::http {

void Router::add(std::string_view path, Handler handler) { routes_.insert_or_assign(std::string(path), handler); }

Handler Router::find(std::string_view path) const {
    auto it = routes_.find(path);
    return it == routes_.end() ? nullptr : it->second;
}

}  // namespace brenvik::http
