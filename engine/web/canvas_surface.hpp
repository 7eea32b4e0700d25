/*
 * Records a frame as a flat stream of numbers instead of drawing at once. Each setter or shape
 * appends its operation number and arguments, and colours, fonts and labels go to the string blob.
 * The stream holds no lengths or string offsets, so the reader must know how many numbers and
 * strings each operation takes. Calls belong between begin_frame and end_frame: what is recorded
 * before begin_frame is dropped.
 */
#pragma once
// The browser's drawing surface: every call of a frame is encoded into one buffer of
// doubles (plus one blob of strings) that the JS half replays on the panel's
// CanvasRenderingContext2D in a single call, so a frame costs one JS transition.

#include "engine/core/surface.hpp"

#include <string>
#include <vector>

namespace brenvik::engine::web {

// These numbers are the format the JS replay reads, counting up from 1 to ClearRect at 18.
// Inserting an entry in the middle renumbers all later ones, so new ones belong at the end unless
// the JS side changes too.
enum class Op : int {
    SetTransform = 1,
    FillStyle,
    StrokeStyle,
    LineWidth,
    LineJoin,
    LineCap,
    Font,
    TextAlign,
    TextBaseline,
    FillRect,
    BeginPath,
    MoveTo,
    LineTo,
    Circle,
    Stroke,
    Fill,
    FillText,
    ClearRect,
};

class CanvasSurface final : public DrawingSurface {
public:
    explicit CanvasSurface(int handle) : handle_(handle) {}

    void begin_frame() override;
    void end_frame() override;

    void set_transform(double a, double b, double c, double d, double e, double f) override;
    void set_fill_style(std::string_view color) override { op_string(Op::FillStyle, color); }
    void set_stroke_style(std::string_view color) override { op_string(Op::StrokeStyle, color); }
    void set_line_width(double width) override { op(Op::LineWidth, width); }
    // Here, as for cap, align and baseline, the enumerator's number is sent, so those enums are
    // part of the format as well.
    void set_line_join(engine::LineJoin join) override { op(Op::LineJoin, static_cast<double>(join)); }
    void set_line_cap(engine::LineCap cap) override { op(Op::LineCap, static_cast<double>(cap)); }
    void set_font(std::string_view font) override { op_string(Op::Font, font); }
    void set_text_align(engine::TextAlign align) override { op(Op::TextAlign, static_cast<double>(align)); }
    void set_text_baseline(engine::TextBaseline b) override { op(Op::TextBaseline, static_cast<double>(b)); }
    void fill_rect(double x, double y, double w, double h) override;
    void clear_rect(double x, double y, double w, double h) override;
    void begin_path() override { cmds_.push_back(static_cast<double>(Op::BeginPath)); }
    void move_to(double x, double y) override { op(Op::MoveTo, x, y); }
    void line_to(double x, double y) override { op(Op::LineTo, x, y); }
    void circle(double x, double y, double r) override;
    void stroke() override { cmds_.push_back(static_cast<double>(Op::Stroke)); }
    void fill() override { cmds_.push_back(static_cast<double>(Op::Fill)); }
    void fill_text(std::string_view text, double x, double y) override;

private:
    // Operation first, then arguments: line_to(3, 4) appends 13, 3, 4. One number too many or too
    // few would make the replay misread every later command.
    void op(Op o, double a) {
        cmds_.push_back(static_cast<double>(o));
        cmds_.push_back(a);
    }
    void op(Op o, double a, double b) {
        cmds_.push_back(static_cast<double>(o));
        cmds_.push_back(a);
        cmds_.push_back(b);
    }
    void op_string(Op o, std::string_view s);
    void add_string(std::string_view s);

    // Not owned: this class has no destructor that releases it.
    int handle_;
    std::vector<double> cmds_;
    std::string strings_;  // NUL-separated, referenced in order of appearance
};

}  // namespace brenvik::engine::web
