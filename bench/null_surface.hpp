#pragma once
// A drawing surface that keeps nothing: native benchmarks measure the engine's own work
// for a frame, without any rasteriser. The engine reaches it through a virtual call from
// another translation unit, so the coordinates it is handed are always computed.

#include "engine/core/surface.hpp"

#include <cstddef>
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
    void begin_path() override { ++calls; }
    void move_to(double, double) override { ++calls; }
    void line_to(double, double) override { ++calls; }
    void circle(double, double, double) override { ++calls; }
    void stroke() override { ++calls; }
    void fill() override { ++calls; }
    void fill_text(std::string_view, double, double) override { ++calls; }
};

}  // namespace brenvik::bench
