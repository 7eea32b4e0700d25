#pragma once
// The serving sequence: shared state and application, listen address, bind, serve.

#include "server/config.hpp"

#include "shell/runtime.hpp"

namespace brenvik {

// Returns the process exit status; while serving it does not return.
int serve(AppConfig config, Runtime& runtime);

}  // namespace brenvik
