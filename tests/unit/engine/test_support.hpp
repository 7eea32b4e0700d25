/*
 * Lets tests drive the engine without a browser and then inspect what it drew and logged. A test
 * keeps one shared pointer to a recording surface and hands another to the canvas registered with
 * the engine, so it can read the calls after the engine has drawn. Starting a frame drops the
 * earlier calls, so the record covers the latest frame, while the frame counter keeps running.
 */
#pragma once
// Fakes at the engine's seams: a surface that records every call, a canvas with a
// chosen client size, and a host that keeps the console lines.

#include "engine/core/engine.hpp"
#include "engine/core/surface.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace brenvik::engine::testing {

struct Call {
    std::string op;
    std::vector<double> args;
    std::string text;

    // "fillText(52,20) 10.00", "strokeStyle #cccccc", "lineTo(60,248)"
    std::string str() const {
        // Numbers use the stream's default format: 248.0 prints as 248, and digits beyond six
        // significant ones are rounded away, which expected strings must allow for.
        std::ostringstream s;
        s << op;
        if (!args.empty()) {
            s << '(';
            for (std::size_t i = 0; i < args.size(); ++i) s << (i ? "," : "") << args[i];
            s << ')';
        }
        if (!text.empty()) s << ' ' << text;
        return s.str();
    }
};

class RecordingSurface : public DrawingSurface {
public:
    std::vector<Call> calls;
    int frames = 0;
    std::function<void()> on_frame;  // runs inside a frame, to provoke re-entry

    // The old calls are dropped and the frame is counted before the hook runs, so the hook sees an
    // empty record. A hook that starts another frame on this surface lands here again and must
    // stop itself.
    void begin_frame() override {
        calls.clear();
        ++frames;
        if (on_frame) on_frame();
    }
    void set_transform(double a, double b, double c, double d, double e, double f) override {
        add("setTransform", {a, b, c, d, e, f});
    }
    void set_fill_style(std::string_view c) override { add("fillStyle", {}, c); }
    void set_stroke_style(std::string_view c) override { add("strokeStyle", {}, c); }
    void set_line_width(double w) override { add("lineWidth", {w}); }
    // Only the round join has its own name; every other value is recorded as "other". The cap
    // below does the same with butt.
    void set_line_join(LineJoin j) override { add("lineJoin", {}, j == LineJoin::Round ? "round" : "other"); }
    void set_line_cap(LineCap c) override { add("lineCap", {}, c == LineCap::Butt ? "butt" : "other"); }
    void set_font(std::string_view f) override { add("font", {}, f); }
    void set_text_align(TextAlign a) override {
        add("textAlign", {}, a == TextAlign::Left ? "left" : a == TextAlign::Right ? "right" : "center");
    }
    void set_text_baseline(TextBaseline b) override {
        add("textBaseline", {}, b == TextBaseline::Top ? "top" : b == TextBaseline::Middle ? "middle" : "bottom");
    }
    void fill_rect(double x, double y, double w, double h) override { add("fillRect", {x, y, w, h}); }
    void clear_rect(double x, double y, double w, double h) override { add("clearRect", {x, y, w, h}); }
    void begin_path() override { add("beginPath", {}); }
    void move_to(double x, double y) override { add("moveTo", {x, y}); }
    void line_to(double x, double y) override { add("lineTo", {x, y}); }
    void circle(double x, double y, double r) override { add("circle", {x, y, r}); }
    void stroke() override { add("stroke", {}); }
    void fill() override { add("fill", {}); }
    void fill_text(std::string_view t, double x, double y) override { add("fillText", {x, y}, t); }

    std::size_t count(std::string_view op) const {
        std::size_t n = 0;
        for (const auto& c : calls) n += c.op == op;
        return n;
    }
    // The pointers lead into calls and are invalid once another call is recorded or a new frame
    // begins.
    std::vector<const Call*> texts() const {
        std::vector<const Call*> out;
        for (const auto& c : calls) {
            if (c.op == "fillText") out.push_back(&c);
        }
        return out;
    }
    // Returns the first exact match in drawing order, or null when the text was not drawn.
    const Call* text(std::string_view t) const {
        for (const auto& c : calls) {
            if (c.op == "fillText" && c.text == t) return &c;
        }
        return nullptr;
    }
    // The style in force for the call at `index`: the last setter of `op` before it.
    std::string style_at(std::size_t index, std::string_view op) const {
        // Searches backwards from just before index; the decrement inside the condition keeps the
        // unsigned counter from wrapping at 0. With fillStyle #a, fillRect, fillStyle #b, index 1
        // gives #a.
        for (std::size_t i = index; i-- > 0;) {
            if (calls[i].op != op) continue;
            // Colour and font setters carry text, while lineWidth carries a number, which is
            // formatted below so that both kinds compare as strings.
            if (!calls[i].text.empty() || calls[i].args.empty()) return calls[i].text;
            std::ostringstream s;
            s << calls[i].args[0];
            return s.str();
        }
        return "";
    }
    // Valid only for a pointer into this surface's current calls, such as one from text() that has
    // been checked for null.
    std::size_t index_of(const Call* c) const { return static_cast<std::size_t>(c - calls.data()); }

private:
    void add(std::string op, std::vector<double> args, std::string_view text = {}) {
        calls.push_back(Call{std::move(op), std::move(args), std::string(text)});
    }
};

class FakeCanvas : public PanelCanvas {
public:
    explicit FakeCanvas(std::optional<CssSize> size, std::shared_ptr<RecordingSurface> surface)
        : size_(size), surface_(std::move(surface)) {}
    DrawingSurface& surface() override { return *surface_; }
    std::optional<CssSize> client_size() override { return size_; }
    void set_pixel_size(std::uint32_t w, std::uint32_t h) override { pixel_size = {w, h}; }
    // Stays empty until the engine sets a pixel size, so a test can tell "not set" from any real
    // size.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> pixel_size;

private:
    // Without a value, the canvas reports that it has no client size.
    std::optional<CssSize> size_;
    std::shared_ptr<RecordingSurface> surface_;
};

class FakeHost : public Host {
public:
    struct Line {
        ConsoleLevel level;
        std::string text;
    };
    std::vector<Line> lines;
    double dpr = 1.0;
    int frame_requests = 0;

    void console(ConsoleLevel level, std::string_view line) override { lines.push_back({level, std::string(line)}); }
    double device_pixel_ratio() override { return dpr; }
    // Only counts the request; no frame is run in response.
    void request_frame() override { ++frame_requests; }
    std::string last() const { return lines.empty() ? "" : lines.back().text; }
};

// A registered panel whose canvas records into `surface`.
inline std::unique_ptr<PanelCanvas> fake_canvas(std::shared_ptr<RecordingSurface> surface,
                                                std::optional<CssSize> size = CssSize{800, 300}) {
    return std::make_unique<FakeCanvas>(size, std::move(surface));
}

}  // namespace brenvik::engine::testing
