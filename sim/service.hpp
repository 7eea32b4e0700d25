#pragma once
// The simulator's HTTP face: Basic authorization, fault injection, and the six
// endpoints under /api/v1.

#include "sim/generator.hpp"
#include "sim/options.hpp"
#include "sim/series.hpp"

#include "shell/http/service.hpp"

#include <array>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace brenvik::sim {

class SimService final : public http::Service {
public:
    SimService(SimOptions options, std::shared_ptr<const Generator> generator);

    // Waits the configured latency, then answers.
    boost::asio::awaitable<http::Response> handle(const http::Request& request) const override;

    // The answer at the given moment; touches nothing but its arguments and the generator.
    http::Response answer(const http::Request& request, std::int64_t now_ms) const;

private:
    http::Response route(std::string_view endpoint, const http::Request& request, std::int64_t now_ms) const;
    // The tag list without the tags stopped by `now_ms`.
    std::string listed_tags_json(StatType type, std::int64_t now_ms) const;
    bool names_failing_tag(std::string_view endpoint, const http::Request& request) const;

    SimOptions options_;
    std::shared_ptr<const Generator> generator_;
    std::optional<std::string> authorization_;  // the exact header value required
    std::array<std::string, 2> tags_json_;      // by StatType, built once
    SeriesFaults faults_;
    std::set<std::string, std::less<>> fail_tags_;
};

std::int64_t now_unix_ms();

}  // namespace brenvik::sim
