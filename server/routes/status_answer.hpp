#pragma once
// The /api/status answer: the counters that matter for the tag's type.

#include "server/upstream/records.hpp"
#include "common/stat_type.hpp"

#include <string>

namespace brenvik::routes {

// Client: duplicated, lost, reordered. Server: recv_error, send_error. No status: {}.
std::string status_answer(const StatusEnvelope& envelope, StatType type);

}  // namespace brenvik::routes
