#pragma once
// The one engine of the page, with the browser as its host.

#include "engine/core/engine.hpp"

namespace brenvik::engine::web {

Engine& engine();

}  // namespace brenvik::engine::web
