#pragma once
// The accept loop: every accepted connection is served by a task of its own.

#include "service.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <memory>

namespace brenvik::http {

// Picks the event loop that serves the next connection.
using LoopPicker = std::function<boost::asio::io_context&()>;

// Runs until the process ends; failed accepts are logged and retried after a pause.
boost::asio::awaitable<void> accept_loop(boost::asio::ip::tcp::acceptor acceptor, std::shared_ptr<const Service> service,
                                         LoopPicker pick_loop);

}  // namespace brenvik::http
