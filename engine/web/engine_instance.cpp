#include "engine_instance.hpp"

#include "js_imports.hpp"

namespace brenvik::engine::web {
namespace {

class WebHost final : public Host {
public:
    void console(ConsoleLevel level, std::string_view line) override {
        brenvik_console(static_cast<int>(level), line.data(), static_cast<int>(line.size()));
    }
    double device_pixel_ratio() override { return brenvik_device_pixel_ratio(); }
};

}  // namespace

Engine& engine() {
    static WebHost host;
    static Engine instance(host);
    return instance;
}

}  // namespace brenvik::engine::web
