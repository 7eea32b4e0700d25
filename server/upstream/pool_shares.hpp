#pragma once
// How the upstream pool's connections are shared between the kinds of call. Each kind
// keeps a reserve that no other kind can take, so calls of one kind stalled on a slow
// upstream path never starve the others (a health sweep behind a hundred record pages
// waiting on a slow answer); the connections beyond the reserves go to whoever asks first.

#include <array>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <string_view>

namespace brenvik {

enum class Lane : std::uint8_t {
    Series,   // the dashboard's live poll
    Status,   // the health sweep
    Records,  // record pages: latest, oldest, sequence
    Tags,     // the dashboard page's tag lists
};
inline constexpr std::size_t LANE_COUNT = 4;

// The lane of a call to the upstream endpoint `path` ("latest", "status", ...).
constexpr Lane lane_of(std::string_view path) {
    if (path == "series") return Lane::Series;
    if (path == "status") return Lane::Status;
    if (path == "tags") return Lane::Tags;
    return Lane::Records;
}

class PoolShares {
public:
    // Connections open to the upstream at once, all lanes together.
    static constexpr std::size_t TOTAL = 64;
    // Each lane's reserve, in the order of Lane. A page load needs two tag lists, so
    // its lane needs the fewest.
    static constexpr std::array<std::size_t, LANE_COUNT> RESERVED{8, 8, 8, 4};
    static constexpr std::size_t SHARED = TOTAL - std::accumulate(RESERVED.begin(), RESERVED.end(), std::size_t{0});
    static_assert(std::accumulate(RESERVED.begin(), RESERVED.end(), std::size_t{0}) <= TOTAL);

    // Whether a call of `lane` may start now: within its reserve, or on a shared connection.
    bool may_start(Lane lane) const {
        const auto i = static_cast<std::size_t>(lane);
        return running_[i] < RESERVED[i] || borrowed() < SHARED;
    }
    void started(Lane lane) { ++running_[static_cast<std::size_t>(lane)]; }
    void finished(Lane lane) { --running_[static_cast<std::size_t>(lane)]; }
    std::size_t running(Lane lane) const { return running_[static_cast<std::size_t>(lane)]; }

private:
    // Connections the lanes hold beyond their reserves.
    std::size_t borrowed() const {
        std::size_t n = 0;
        for (std::size_t i = 0; i < LANE_COUNT; ++i) n += running_[i] > RESERVED[i] ? running_[i] - RESERVED[i] : 0;
        return n;
    }

    std::array<std::size_t, LANE_COUNT> running_{};
};

}  // namespace brenvik
