#pragma once
// Incidents a test stages on named tags: a tag that stops taking records, a counter that
// rises on every record of a chosen stretch of sequences, and tags kept free of the
// simulator's own loss and errors so that only the staged ones show.

#include <cstdint>
#include <string>
#include <vector>

namespace brenvik::sim {

// "--stop TAG@MS": no record of TAG is taken later than MS milliseconds after start.
struct TagStop {
    std::string tag;
    std::uint64_t after_ms = 0;
};

// "--burst TAG:COUNTER:FROM-TO[:outage]". Relative bounds ("-30", "+5") count from the
// tag's newest sequence at start, which a test cannot know before the process runs.
struct BurstSpec {
    std::string tag;
    std::string counter;
    std::int64_t from = 0;
    std::int64_t to = 0;  // inclusive
    bool relative = false;
    bool outage = false;  // every packet sent is lost (counter "lost" only)
};

struct Incidents {
    std::vector<TagStop> stops;
    std::vector<BurstSpec> bursts;
    std::vector<std::string> calm_tags;  // "*" for all
};

}  // namespace brenvik::sim
