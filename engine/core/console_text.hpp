#pragma once
// Pieces of the engine's console lines and rejection messages.

#include "engine/core/engine.hpp"

#include <string>
#include <string_view>

namespace brenvik::engine {

inline constexpr std::string_view CONSOLE_PREFIX = "[brenvik-wasm] ";

// prefix + panel id + suffix: "panel '" + id + "' ...".
inline std::string quoted_panel(std::string_view prefix, std::string_view panel_id, std::string_view suffix) {
    std::string s(prefix);
    s += panel_id;
    s += suffix;
    return s;
}

inline std::string not_found(std::string_view panel_id) { return quoted_panel("panel '", panel_id, "' not found"); }

inline LoadStep failed(std::string text) { return LoadStep{StepKind::Failed, std::move(text)}; }

}  // namespace brenvik::engine
