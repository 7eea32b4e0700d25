#pragma once
// A panel's records as CSV (RFC 4180, CRLF line ends): a header row "timestamp,sequence,"
// and the panel's drawn attributes with their units in the names (rtt_avg_ms, lost_pps,
// packets_received_pps), then one row per record with its time in UTC RFC 3339 and the
// values as the graph draws them (milliseconds for round trips, packets per second for
// counters), each in the shortest text that reads back as the same number.

#include "engine/core/panel.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace brenvik::engine {

// Rows [first, last) of the buffer.
std::string records_csv(const Panel& panel, std::size_t first, std::size_t last);

// One CSV cell: quoted when it holds a comma, a quote or a line end; text a spreadsheet
// would run as a formula (starting with =, +, -, @, a tab or a carriage return) is quoted
// and led by an apostrophe so that it stays text.
void append_cell(std::string& out, std::string_view cell);

}  // namespace brenvik::engine
