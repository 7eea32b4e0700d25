/*
 * Times one request and logs its start, its end and, for a 5xx status, an error. The latency runs
 * from construction to finished(), so the object has to exist before the handler is awaited.
 */
#include "server/http/trace.hpp"

#include <boost/beast/http/status.hpp>

namespace brenvik::http {

// The clock is read even when debug logging is off, because the 5xx error event also reports
// latency.
RequestTrace::RequestTrace(const Request& request) : start_(std::chrono::steady_clock::now()) {
    // The span's fields are built only when its events are written.
    if (!log::enabled(log::Level::Debug, TRACE_TARGET)) return;
    // Beast stores the version as major times ten plus minor, so 10 means 1.0.
    std::string version = request.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
    span_.emplace(log::Span{"request",
                            {log::display("method", request.method_string()),
                             log::display("uri", request.target()), log::diagnostic("version", version)}});
    BRENVIK_DEBUG(TRACE_TARGET, "started processing request", {}, span());
}

std::string classification(unsigned status) {
    return "Status code: " + std::to_string(status) + " " +
           std::string(boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status)));
}

void RequestTrace::finished(unsigned status) const {
    // Read once so both events report the same latency, cut to whole milliseconds: 1.9 ms shows as
    // "1 ms".
    const auto end = std::chrono::steady_clock::now();
    auto latency = [&] {
        return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(end - start_).count()) + " ms";
    };
    BRENVIK_DEBUG(TRACE_TARGET, "finished processing request",
                  {log::display("latency", latency()), log::number("status", std::uint64_t{status})}, span());
    if (status >= 500 && status <= 599) {
        BRENVIK_ERROR(TRACE_TARGET, "response failed",
                      {log::display("classification", classification(status)), log::display("latency", latency())},
                      span());
    }
}

}  // namespace brenvik::http
