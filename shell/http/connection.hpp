#pragma once
// One HTTP/1.1 connection: keep-alive and pipelined requests answered in order,
// with header and body limits and read, idle and write deadlines.

#include "shell/http/service.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <memory>

namespace brenvik::http {

struct ConnectionLimits {
    // Request line plus headers; real browsers send a few KiB at most.
    std::size_t header_bytes = 16 * 1024;
    // Every route is a GET, so a body is only read to keep the connection in step.
    std::size_t body_bytes = 64 * 1024;
    // A request must arrive whole this long after its first byte (slow-header clients).
    std::chrono::seconds request_read{30};
    // A kept-alive connection may sit without a new request this long.
    std::chrono::seconds idle{60};
    // A client that does not take its answer within this time is dropped.
    std::chrono::seconds write{30};
};

boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket, std::shared_ptr<const Service> service,
                                              ConnectionLimits limits = {});

}  // namespace brenvik::http
