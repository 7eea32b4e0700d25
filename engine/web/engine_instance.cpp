#include "engine/web/engine_instance.hpp"

#include "engine/web/js_imports.hpp"

#include <emscripten/html5.h>

namespace brenvik::engine::web {
namespace {

EM_BOOL draw_frame(double /*time_ms*/, void* /*user_data*/) {
    engine().draw_due_frames();
    return EM_FALSE;  // one call per request
}

class WebHost final : public Host {
public:
    void console(ConsoleLevel level, std::string_view line) override {
        brenvik_console(static_cast<int>(level), line.data(), static_cast<int>(line.size()));
    }
    double device_pixel_ratio() override { return brenvik_device_pixel_ratio(); }
    // NOTE: a hidden tab runs no animation frames; its panels are drawn when it shows again.
    void request_frame() override { emscripten_request_animation_frame(&draw_frame, nullptr); }
};

}  // namespace

Engine& engine() {
    static WebHost host;
    static Engine instance(host);
    return instance;
}

}  // namespace brenvik::engine::web
