/*
 * Builds the text under the time axis from the panel's record count and poll mode, and paints it.
 * The text is chosen separately from the painting, which only maps the colour name to the theme.
 */
#include "engine/core/status_line.hpp"

#include "engine/core/cadence.hpp"
#include "engine/core/format.hpp"
#include "engine/core/poll_mode.hpp"

namespace brenvik::engine {

StatusLine status_line(const Panel& p, const VisibleRange& vr) {
    const std::size_t size = p.buffer.size();
    const std::string count = std::to_string(size);
    if (p.fetching) return {"[" + count + " records, fetching...]", StatusColor::Fetching};

    std::string mode;
    switch (poll_mode(p, vr)) {
        case PollMode::Live: {
            std::uint32_t cadence_ms = suggested_refresh_ms(p.buffer);
            if (cadence_ms == 0) cadence_ms = 10000;
            // Whole seconds are written without a decimal and others with one: 5000 gives "poll 5
            // s", 2500 gives "poll 2.5 s".
            mode = "poll " +
                   (cadence_ms % 1000 == 0 ? std::to_string(cadence_ms / 1000) : fixed(cadence_ms / 1000.0, 1)) + " s";
            break;
        }
        case PollMode::Aging:
            mode = "poll aging";
            break;
        case PollMode::Passive:
            mode = "poll passive";
            break;
    }
    // The two escaped bytes are the UTF-8 form of the middle dot.
    return {count + " records \xC2\xB7 " + mode, StatusColor::Dim};
}

void paint_status_line(Pen& pen, const Layout& layout, const StatusLine& line, const CanvasTheme& theme) {
    pen.font(FONT_SMALL);
    pen.align(TextAlign::Left);
    pen.baseline(TextBaseline::Top);
    pen.fill(line.color == StatusColor::Fetching ? theme.fetching : theme.dim);
    pen.surface().fill_text(line.text, MARGIN_LEFT_CSS, layout.bottom + 38.0);
}

}  // namespace brenvik::engine
