#pragma once
// Deterministic upstream answers of realistic size for the decode benchmarks.

#include <string>

namespace brenvik::bench {

// A client `latest` answer with `records` records and metadata (~270 bytes a record).
std::string client_latest_document(int records);

// A series answer with `tags` entries of `rows` rows: sequence, t0/dt_ms, restart and
// four value columns.
std::string series_document(int tags, int rows);

}  // namespace brenvik::bench
