#pragma once
// The page-wide engine: the panel registry and the operations the page calls. Every
// operation reports failure as a value (false, "", a failed step) and never throws.
// Asynchronous operations are split into pure steps; a thin shell performs the fetch
// between them with no lock held.

#include "attributes.hpp"
#include "lock.hpp"
#include "panel.hpp"
#include "surface.hpp"
#include "theme.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace brenvik::engine {

inline constexpr std::uint32_t INITIAL_LOAD_LIMIT = 600;
inline constexpr std::size_t RECORDS_SHOWN_AFTER_LOAD = 300;

enum class LoadMode : std::uint8_t { Initial, Resync };

enum class StepKind : std::uint8_t {
    Done,    // finished successfully
    Failed,  // finished; `text` is the rejection message
    Fetch,   // GET `text`, then hand the outcome to the next step
};

struct LoadStep {
    StepKind kind = StepKind::Done;
    std::string text;
    TagType type = TagType::Client;  // the tag type the answer is read as
};

// What the shell's GET produced, in the order the checks read it.
struct HttpOutcome {
    std::optional<std::string> transport_error;  // the request itself failed
    std::uint32_t status = 0;
    std::optional<std::string> content_type;  // absent: no content-type header
    std::optional<std::string> read_error;    // the body could not be read
    std::string body;
};

// The live-follow position of one tag (advanced by the poll, which comes later).
struct TagCursor {
    std::uint64_t sequence = 0;
    std::optional<std::string> run;
};
using TagCursorKey = std::pair<TagType, std::string>;

class Engine {
public:
    explicit Engine(Host& host) : host_(host) {}

    // `canvas` is null when the page could not get a 2D context.
    bool register_panel(std::string_view panel_id, std::unique_ptr<PanelCanvas> canvas, std::string_view tag_type,
                        std::string_view tag);
    bool unregister_panel(std::string_view panel_id);
    bool toggle_attribute(std::string_view panel_id, std::string_view attr_name);
    std::string get_attributes(std::string_view tag_type);

    // fetch_and_draw / load_latest: begin → (shell fetches) → finish.
    LoadStep load_begin(std::string_view panel_id, LoadMode mode);
    LoadStep load_finish(std::string_view panel_id, LoadMode mode, TagType type, const HttpOutcome& outcome);
    void set_fetching(std::string_view panel_id, bool fetching);

    void redraw_panel(std::string_view panel_id);
    void resize_panel(std::string_view panel_id, std::uint32_t width, std::uint32_t height, double width_css,
                      double height_css);
    void set_canvas_theme(std::string_view colors_json);
    void set_series_theme(std::string_view mode);
    SeriesMode series_mode();
    CanvasTheme canvas_theme();

    // The hover read-out (on_mouse_move when no pan is in progress): tooltip JSON or "".
    std::string hover_readout(std::string_view panel_id, double mouse_x_css);

    // Runs `edit` on a panel under the write lock, then redraws it: for tools that set up
    // states the page reaches only through later operations (benchmarks). False when the
    // panel is absent or the registry is locked.
    bool edit_panel(std::string_view panel_id, const std::function<void(Panel&)>& edit);

    // Read access for tests and the shell; null when absent or the registry is locked.
    const Panel* find_panel(std::string_view panel_id) const;
    std::size_t panel_count() const { return panels_.size(); }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    using PanelMap = std::unordered_map<std::string, Panel, Hash, std::equal_to<>>;

    Panel* lookup(std::string_view panel_id);
    void redraw(Panel& panel);
    void log(ConsoleLevel level, std::string_view line) { host_.console(level, line); }
    void report_reentry(std::string_view operation);
    template <class Response>
    LoadStep install(std::string_view panel_id, Response&& response);

    Host& host_;
    // PANELS, then TAG_CURSORS: the only lock order. Neither is ever held across a fetch.
    PanelMap panels_;
    RwLock panels_lock_;
    std::map<TagCursorKey, TagCursor> tag_cursors_;
    RwLock tag_cursors_lock_;
    // Page-wide drawing inputs, with their own small guard taken inside a PANELS section.
    CanvasTheme theme_;
    SeriesMode mode_ = SeriesMode::Light;
    RwLock theme_lock_;
};

}  // namespace brenvik::engine
