#pragma once
// Exact, case-sensitive path matching; every route answers GET (and HEAD through it).

#include "request.hpp"

#include <string>
#include <string_view>
#include <unordered_map>

namespace brenvik::http {

class Router {
public:
    void add(std::string_view path, Handler handler);
    // The handler for a path (query already removed), or null.
    Handler find(std::string_view path) const;

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, Handler, Hash, std::equal_to<>> routes_;
};

}  // namespace brenvik::http
