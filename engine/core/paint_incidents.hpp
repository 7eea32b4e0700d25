#pragma once
// The incident overlay: a transparent canvas over the panel's own, cleared and drawn after
// each of its frames with the episode bands in view, the selected time range and the
// stale warning. The frame below is never touched.

#include "engine/core/episodes.hpp"
#include "engine/core/panel.hpp"
#include "engine/core/render.hpp"

#include <vector>

namespace brenvik::engine {

// Band fill opacity: an outage is darker than an episode of errors.
inline constexpr double EPISODE_ALPHA = 0.16;
inline constexpr double OUTAGE_ALPHA = 0.4;
// Thinner bands (a single record) would vanish between the series lines.
inline constexpr double MIN_BAND_CSS = 3.0;

void draw_incident_overlay(DrawingSurface& surface, const Panel& panel, const std::vector<Episode>& episodes,
                           double width_css, double height_css, const FrameStyle& style);

// "rgba(r,g,b,a)" from "#rrggbb"; other colour texts are returned as they are.
std::string with_alpha(std::string_view color, double alpha);

}  // namespace brenvik::engine
