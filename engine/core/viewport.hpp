#pragma once
// The viewport arithmetic behind the pointer operations: pans in records and in time,
// zooms around an anchor, and the reset to the live edge. All of it saturates instead
// of overflowing: shifts to signed 32-bit, sizes to unsigned 32-bit, indexes at the
// buffer's ends.

#include "engine/core/panel.hpp"

#include <cstdint>

namespace brenvik::engine {

inline constexpr std::uint32_t MIN_VIEWPORT_SIZE = 20;

// Truncates toward zero into int32 (0 for NaN).
std::int32_t saturate_i32(double v);

// Moves the view to the gesture's anchor shifted by the pointer's travel `dx_css`
// (right moves towards older records); pins it.
void pan_records(Panel& panel, double dx_css, double plot_width_css);

// The span of time a pan of `dx_css` covers on this panel's view: the shift a SHIFT pan
// hands to the other panels (0 when the view is empty).
double pan_time_shift(const Panel& panel, double dx_css, double plot_width_css);

// Moves a panel's view from its own anchor by `shift_s` seconds, in its own record units.
void pan_time(Panel& panel, double shift_s);

// 1.5 ^ (delta_y / 100): wheel down zooms out.
double zoom_factor(double delta_y);
// Where in the plot the zoom is centred: the pointer's fraction of the plot width, 0.5
// when the pointer is outside it.
double zoom_anchor(double mouse_x_css, double width_css);

// Scales the viewport by `factor` around the record at `anchor` (0..1) of the view.
// False when nothing changed (no redraw is due).
bool apply_zoom(Panel& panel, double factor, double anchor);

// Empties the buffer and returns the view to the live edge at the default size.
void reset_view(Panel& panel);

}  // namespace brenvik::engine
