#pragma once
// Whatever answers requests on a connection: the dashboard's App, or the simulator.

#include "request.hpp"
#include "response.hpp"

#include <boost/asio/awaitable.hpp>

namespace brenvik::http {

class Service {
public:
    virtual ~Service() = default;
    virtual boost::asio::awaitable<Response> handle(const Request& request) const = 0;
};

}  // namespace brenvik::http
