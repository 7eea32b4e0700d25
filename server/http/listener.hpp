#pragma once
// The accept loop: every accepted connection is served by a task of its own.

#include "service.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <memory>

namespace brenvik::http {

// Runs until the process ends; failed accepts are logged and retried after a pause.
boost::asio::awaitable<void> accept_loop(boost::asio::ip::tcp::acceptor acceptor, std::shared_ptr<const Service> service);

}  // namespace brenvik::http
