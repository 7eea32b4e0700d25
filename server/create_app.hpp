#pragma once
// Assembles the application: the route table bound to the shared state.

#include "server/http/app.hpp"

namespace brenvik {

http::App create_app(AppState state);

}  // namespace brenvik
