#pragma once
// Reading a request's query string: percent-decoded name/value pairs, a repeated name
// refused, unknown names ignored, numbers strictly decimal.

#include "common/result.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace brenvik::sim {

class Query {
public:
    // The error names the first repeated parameter.
    static Result<Query, std::string> parse(std::string_view query);

    // Each getter's error is the 400 message naming the parameter.
    Result<std::string, std::string> text(std::string_view name) const;
    Result<std::uint64_t, std::string> number(std::string_view name) const;

private:
    std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace brenvik::sim
