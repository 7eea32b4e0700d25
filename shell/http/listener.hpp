#pragma once
// The accept loop: every accepted connection is served by a task of its own.

#include "shell/http/service.hpp"
#include "common/result.hpp"
#include "shell/runtime.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <memory>

namespace brenvik::http {

// Picks the event loop that serves the next connection.
using LoopPicker = std::function<boost::asio::io_context&()>;

// A listening socket on `endpoint`, or the OS error text.
Result<boost::asio::ip::tcp::acceptor, std::string> bind_listener(boost::asio::io_context& loop,
                                                                  const boost::asio::ip::tcp::endpoint& endpoint);

// Serves until the accept loop fails, which writes "Error: server exited with error: ..."
// to standard error; returns the process exit status. Log lines go through the logger's
// writer thread meanwhile (log::start_writer), and are flushed before it returns.
int serve_forever(Runtime& runtime, boost::asio::ip::tcp::acceptor acceptor, std::shared_ptr<const Service> service);

// Runs until the process ends; failed accepts are logged and retried after a pause.
boost::asio::awaitable<void> accept_loop(boost::asio::ip::tcp::acceptor acceptor, std::shared_ptr<const Service> service,
                                         LoopPicker pick_loop);

}  // namespace brenvik::http
