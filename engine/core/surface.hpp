#pragma once
// The drawing surface the renderer paints on: the subset of the Canvas 2D context the
// frame uses. The browser implementation batches the calls; tests record them.

#include <cstdint>
#include <optional>
#include <string_view>

namespace brenvik::engine {

enum class LineJoin : std::uint8_t { Miter, Round, Bevel };
enum class LineCap : std::uint8_t { Butt, Round, Square };
enum class TextAlign : std::uint8_t { Left, Right, Center, Start, End };
enum class TextBaseline : std::uint8_t { Alphabetic, Top, Middle, Bottom };

class DrawingSurface {
public:
    virtual ~DrawingSurface() = default;

    virtual void begin_frame() {}
    virtual void end_frame() {}

    virtual void set_transform(double a, double b, double c, double d, double e, double f) = 0;
    virtual void set_fill_style(std::string_view color) = 0;
    virtual void set_stroke_style(std::string_view color) = 0;
    virtual void set_line_width(double width) = 0;
    virtual void set_line_join(LineJoin join) = 0;
    virtual void set_line_cap(LineCap cap) = 0;
    virtual void set_font(std::string_view font) = 0;
    virtual void set_text_align(TextAlign align) = 0;
    virtual void set_text_baseline(TextBaseline baseline) = 0;

    virtual void fill_rect(double x, double y, double w, double h) = 0;
    // Makes the rectangle transparent: overlays draw over another canvas.
    virtual void clear_rect(double x, double y, double w, double h) = 0;
    virtual void begin_path() = 0;
    virtual void move_to(double x, double y) = 0;
    virtual void line_to(double x, double y) = 0;
    virtual void circle(double x, double y, double radius) = 0;  // a full arc
    virtual void stroke() = 0;
    virtual void fill() = 0;
    virtual void fill_text(std::string_view text, double x, double y) = 0;
};

struct CssSize {
    double width;
    double height;
};

// A panel's canvas: its drawing surface plus the element around it.
class PanelCanvas {
public:
    virtual ~PanelCanvas() = default;
    virtual DrawingSurface& surface() = 0;
    // The element's clientWidth and clientHeight; none when the context has no canvas element.
    virtual std::optional<CssSize> client_size() = 0;
    // Sets the element's width and height attributes; does nothing without an element.
    virtual void set_pixel_size(std::uint32_t width, std::uint32_t height) = 0;
};

enum class ConsoleLevel : std::uint8_t { Log, Warn, Error };

// What the engine needs from the page besides canvases.
class Host {
public:
    virtual ~Host() = default;
    virtual void console(ConsoleLevel level, std::string_view line) = 0;
    // window.devicePixelRatio, 1.0 without a window.
    virtual double device_pixel_ratio() = 0;
    // Asks for one call of Engine::draw_due_frames before the page is next painted
    // (requestAnimationFrame in the browser).
    virtual void request_frame() = 0;
};

}  // namespace brenvik::engine
