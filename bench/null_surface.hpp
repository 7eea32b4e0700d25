#pragma once
// A drawing surface that keeps nothing, with a canvas and a host around it: native
// benchmarks measure the engine's own work for a frame, without any rasteriser. The
// engine reaches it through a virtual call from another translation unit, so the
// coordinates it is handed are always computed.

#include "engine/core/surface.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace brenvik::bench {

class NullSurface final : public engine::DrawingSurface {
public:
    std::size_t calls = 0;

    void set_transform(double, double, double, double, double, double) override { ++calls; }
    void set_fill_style(std::string_view) override { ++calls; }
    void set_stroke_style(std::string_view) override { ++calls; }
    void set_line_width(double) override { ++calls; }
    void set_line_join(engine::LineJoin) override { ++calls; }
    void set_line_cap(engine::LineCap) override { ++calls; }
    void set_font(std::string_view) override { ++calls; }
    void set_text_align(engine::TextAlign) override { ++calls; }
    void set_text_baseline(engine::TextBaseline) override { ++calls; }
    void fill_rect(double, double, double, double) override { ++calls; }
    void clear_rect(double, double, double, double) override { ++calls; }
    void begin_path() override { ++calls; }
    void move_to(double, double) override { ++calls; }
    void line_to(double, double) override { ++calls; }
    void circle(double, double, double) override { ++calls; }
    void stroke() override { ++calls; }
    void fill() override { ++calls; }
    void fill_text(std::string_view, double, double) override { ++calls; }
};

// A canvas of a fixed CSS size drawing into `surface`.
class NullCanvas final : public engine::PanelCanvas {
public:
    NullCanvas(NullSurface& surface, engine::CssSize size) : surface_(surface), size_(size) {}
    engine::DrawingSurface& surface() override { return surface_; }
    std::optional<engine::CssSize> client_size() override { return size_; }
    void set_pixel_size(std::uint32_t, std::uint32_t) override {}

private:
    NullSurface& surface_;
    engine::CssSize size_;
};

// A host whose console goes nowhere.
class QuietHost final : public engine::Host {
public:
    void console(engine::ConsoleLevel, std::string_view) override {}
    double device_pixel_ratio() override { return 1.0; }
    void request_frame() override {}  // benchmarks call draw_due_frames themselves
};

}  // namespace brenvik::bench
