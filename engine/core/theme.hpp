#pragma once
// The page-wide canvas chrome colours and how a theme update is read.

#include "common/result.hpp"

#include <string>
#include <string_view>

namespace brenvik::engine {

struct CanvasTheme {
    std::string bg = "#ffffff";
    std::string grid = "#f0f0f0";
    std::string axis = "#888888";
    std::string crosshair = "#cccccc";
    std::string edge = "#388e3c";
    std::string fetching = "#f57c00";
    std::string dim = "#888888";
};

// The warning for a rejected update (the engine writes it after its console prefix), or
// the new theme. An object with the seven
// optional string members, or an array of exactly seven, in member order.
Result<CanvasTheme, std::string> parse_canvas_theme(std::string_view json);

}  // namespace brenvik::engine
