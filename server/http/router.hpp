#pragma once
// Exact, case-sensitive path matching; every route answers GET (and HEAD through it).

#include "server/http/handler.hpp"

#include <string>
#include <string_view>
#include <unordered_map>

namespace brenvik::http {

// Whether a route's handler waits on the upstream service (and so is worth abandoning
// when its client goes away) or answers at once.
enum class Waits : bool { No, OnUpstream };

class Router {
public:
    void add(std::string_view path, Handler handler, Waits waits = Waits::No);
    // The handler for a path (query already removed), or null.
    Handler find(std::string_view path) const;
    bool waits_on_upstream(std::string_view path) const;

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    struct Route {
        Handler handler;
        Waits waits;
    };
    std::unordered_map<std::string, Route, Hash, std::equal_to<>> routes_;
};

}  // namespace brenvik::http
