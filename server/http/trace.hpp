#pragma once
// The per-request trace: a DEBUG "request" span with method, uri and version, the
// started/finished events, and an ERROR "response failed" for every 5xx answer.

#include "server/http/handler.hpp"

#include <chrono>
#include <optional>

namespace brenvik::http {

inline constexpr std::string_view TRACE_TARGET = "brenvik::http::trace";

class RequestTrace {
public:
    explicit RequestTrace(const Request& request);
    // The span for events logged while handling, or null when DEBUG is off for the trace.
    const log::Span* span() const { return span_ ? &*span_ : nullptr; }
    void finished(unsigned status) const;

private:
    std::optional<log::Span> span_;
    std::chrono::steady_clock::time_point start_;
};

// "Status code: 502 Bad Gateway".
std::string classification(unsigned status);

}  // namespace brenvik::http
