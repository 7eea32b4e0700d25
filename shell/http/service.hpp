#pragma once
// Whatever answers requests on a connection: the dashboard's App, or the simulator.

#include "shell/http/request.hpp"
#include "shell/http/response.hpp"

#include <boost/asio/awaitable.hpp>

namespace brenvik::http {

class Service {
public:
    virtual ~Service() = default;
    virtual boost::asio::awaitable<Response> handle(const Request& request) const = 0;
    // Whether answering may wait on something slow that is worth abandoning; only then
    // does the connection watch for its client going away meanwhile (the watch costs
    // more than a quick answer).
    virtual bool may_wait(const Request&) const { return false; }
    // The answer the connection gives by itself to a request it could not read (400, 413
    // or 431), before closing.
    virtual Response refusal(bhttp::status status) const { return empty_response(status); }
};

}  // namespace brenvik::http
