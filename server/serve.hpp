#pragma once
// The serving sequence: shared state and application, listen address, bind, serve.

#include "config.hpp"

#include <boost/asio/io_context.hpp>

namespace brenvik {

// Returns the process exit status; while serving it does not return.
int serve(AppConfig config, boost::asio::io_context& runtime, unsigned threads);

}  // namespace brenvik
