/*
 * Records a frame's drawing calls as numbers in one array and texts in one string, then hands both
 * to JS in a single call. Each command is its opcode followed by its arguments. Strings carry no
 * index, so their order must match the order of the commands that use them.
 */
#include "engine/web/canvas_surface.hpp"

#include "engine/web/js_imports.hpp"

namespace brenvik::engine::web {

// Also drops anything recorded since the last end_frame, which would otherwise be replayed with
// this frame.
void CanvasSurface::begin_frame() {
    cmds_.clear();
    strings_.clear();
}

void CanvasSurface::end_frame() {
    brenvik_canvas_replay(handle_, cmds_.data(), static_cast<int>(cmds_.size()), strings_.data(),
                          static_cast<int>(strings_.size()));
    // Keep the capacity: the next frame has about as many commands.
    cmds_.clear();
    strings_.clear();
}

void CanvasSurface::set_transform(double a, double b, double c, double d, double e, double f) {
    cmds_.insert(cmds_.end(), {static_cast<double>(Op::SetTransform), a, b, c, d, e, f});
}

void CanvasSurface::fill_rect(double x, double y, double w, double h) {
    cmds_.insert(cmds_.end(), {static_cast<double>(Op::FillRect), x, y, w, h});
}

void CanvasSurface::clear_rect(double x, double y, double w, double h) {
    cmds_.insert(cmds_.end(), {static_cast<double>(Op::ClearRect), x, y, w, h});
}

void CanvasSurface::circle(double x, double y, double r) {
    cmds_.insert(cmds_.end(), {static_cast<double>(Op::Circle), x, y, r});
}

void CanvasSurface::add_string(std::string_view s) {
    // NUL separates the strings; one inside a colour or label would shift every later one.
    for (char c : s) strings_ += c == '\0' ? ' ' : c;
    // The last string is terminated too: "a" and "bc" take 5 characters together.
    strings_ += '\0';
}

void CanvasSurface::op_string(Op o, std::string_view s) {
    cmds_.push_back(static_cast<double>(o));
    add_string(s);
}

// The opcode and position go to the numbers and the text to the strings, exactly one per command,
// which keeps the two in step.
void CanvasSurface::fill_text(std::string_view text, double x, double y) {
    op(Op::FillText, x, y);
    add_string(text);
}

}  // namespace brenvik::engine::web
