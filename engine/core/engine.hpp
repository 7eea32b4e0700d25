#pragma once
// The page-wide engine: the panel registry and the operations the page calls. Every
// operation reports failure as a value (false, "", a failed step) and never throws.
// Asynchronous operations are split into pure steps; a thin shell performs the fetch
// between them with no lock held.

#include "engine/core/attributes.hpp"
#include "engine/core/buffer_plan.hpp"
#include "engine/core/live_follow.hpp"
#include "engine/core/lock.hpp"
#include "engine/core/panel.hpp"
#include "engine/core/surface.hpp"
#include "engine/core/theme.hpp"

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
// The widest view a shared link may ask for: a view's buffer holds about three views.
inline constexpr std::uint32_t MAX_RESTORED_VIEW = 200'000;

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
    // Draws every panel marked for the next frame, once each; the shell calls it in the
    // animation frame that Host::request_frame asked for.
    void draw_due_frames();
    void resize_panel(std::string_view panel_id, std::uint32_t width, std::uint32_t height, double width_css,
                      double height_css);
    void set_canvas_theme(std::string_view colors_json);
    void set_series_theme(std::string_view mode);
    SeriesMode series_mode();
    CanvasTheme canvas_theme();

    // The hover read-out alone (on_mouse_move when no pan is in progress).
    std::string hover_readout(std::string_view panel_id, double mouse_x_css);

    // Pointer operations. Those that may page return the ids of the paging jobs they
    // recorded, which the shell starts (page_begin → fetch → page_finish) once they return.
    void on_mouse_down(std::string_view panel_id, double mouse_x_css, bool shift_key);
    std::string on_mouse_move(std::string_view panel_id, double mouse_x_css);
    std::vector<std::uint32_t> on_mouse_up(std::string_view panel_id);
    void on_mouse_leave(std::string_view panel_id);
    std::vector<std::uint32_t> on_wheel(std::string_view panel_id, double delta_y, double mouse_x_css, bool shift_key);
    bool on_double_click(std::string_view panel_id, bool shift_key);

    // fetch_direction for one recorded job: begin → (shell fetches) → finish.
    LoadStep page_begin(std::uint32_t job_id);
    void page_finish(std::uint32_t job_id, const HttpOutcome& outcome);

    // poll_tick: begin, then for each request next → (shell fetches) → apply until apply
    // says stop or next has no more; end returns the panels to reload, in id order.
    std::uint32_t poll_begin();
    std::optional<std::string> poll_next(std::uint32_t tick);
    bool poll_apply(std::uint32_t tick, const HttpOutcome& outcome);
    std::vector<std::string> poll_end(std::uint32_t tick);
    // reload_panel's failure report.
    void reload_failed(std::string_view panel_id, std::string_view message);

    std::uint32_t suggested_refresh_ms(std::string_view panel_id);
    // The behind-live badge's distance (behind_live.hpp); AT_LIVE_EDGE for an unknown panel.
    double behind_live_ms(std::string_view panel_id);

    // ---- Incident tools: beside the operations above, none of which they change ----

    // Gives the panel its overlay canvas (incident_state.hpp); false for an unknown panel.
    bool attach_overlay(std::string_view panel_id, std::unique_ptr<PanelCanvas> overlay);
    // Error episodes in the panel's buffer; -1 for an unknown panel.
    int episode_count(std::string_view panel_id);
    // Moves the view to the previous (direction < 0) or next episode. Where none is left in
    // the buffer that way and the upstream has further records, the step pins the view at
    // that end of the buffer and answers Paging with the jobs that bring them; the shell
    // runs the jobs and steps again with `continuing`, which measures from where the first
    // step started, until an episode turns up, the upstream has no further records, or the
    // search has gone EPISODE_SEARCH_SPAN_S away (None).
    // A step that moves a view, possibly over several rounds of paging.
    struct ViewStep {
        enum class Kind : std::uint8_t { Moved, Paging, None } kind = Kind::None;
        std::vector<std::uint32_t> jobs;  // paging jobs to start, as the pointer operations return them
    };
    ViewStep episode_step(std::string_view panel_id, int direction, bool continuing);
    // The read-out of the episode holding the hovered record; "" when there is none.
    std::string hovered_episode(std::string_view panel_id);
    // Selects the time under two pointer positions on this panel, or on every panel; false
    // when the panel is unknown or has no view to select in.
    bool select_range(std::string_view panel_id, double x0_css, double x1_css, bool every_panel);
    void clear_range(std::string_view panel_id);
    // The range card's content (range_stats.hpp); "" without a range or records in it.
    std::string range_stats(std::string_view panel_id);
    // Sets the panel's stale warning for the page's clock `now_ms` and answers it ("" when
    // the panel is not stale); `listed` false when the upstream no longer lists the tag.
    std::string update_stale(std::string_view panel_id, double now_ms, bool listed);

    // ---- Shareable views and export ----

    // {"pinned","first_sequence","last_sequence","size","first","last"} of the view (the
    // last two the UTC times of its first and last record, "YYYY-MM-DD HH:MM:SS"); "" for
    // an unknown or empty panel.
    std::string view_state(std::string_view panel_id);
    // Pins the view at `first_sequence` with `size` records (clamped to MIN_VIEWPORT_SIZE ..
    // MAX_RESTORED_VIEW). While that start lies before the buffer and older records exist,
    // answers Paging with the jobs that bring them (step again once they have run);
    // otherwise Moved, with the jobs the view's new place asks for; None for an unknown or
    // empty panel.
    ViewStep restore_view(std::string_view panel_id, std::uint64_t first_sequence, std::uint32_t size);
    // The records in view, or the whole buffer, as CSV (csv_export.hpp); "" for an unknown
    // or empty panel.
    std::string export_csv(std::string_view panel_id, bool whole_buffer);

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
    // The overlay alone, for changes that leave the frame below as it is.
    void redraw_overlay(Panel& panel, const CssSize& size);
    // Marks the panel for the next animation frame instead of drawing it now.
    void redraw_later(Panel& panel);
    std::string hover(Panel& panel, double mouse_x_css);
    // Every console line of the engine starts with CONSOLE_PREFIX, added here.
    void log(ConsoleLevel level, std::string_view line);
    void report_reentry(std::string_view operation);
    // The registry lock for `operation`; empty (and reported) when the engine re-entered itself.
    std::optional<RwLock::Guard> lock_panels_write(std::string_view operation);
    std::optional<RwLock::Guard> lock_panels_read(std::string_view operation);
    template <class Response>
    LoadStep install(std::string_view panel_id, Response&& response);
    template <class Response>
    void install_page(const PagingJob& job, Response&& response);
    // Records a job for the shell to start once the registry lock is released.
    std::uint32_t record_job(PagingJob job);
    // Runs the paging trigger on a panel; redraws it when its trims changed it.
    void trigger_paging(std::string_view panel_id, Panel& panel, std::vector<std::uint32_t>& jobs);
    std::vector<std::string> sorted_ids() const;
    void apply_answer(const PollRequest& request, const SeriesEnvelope& answer, std::vector<std::string>& reloads);

    struct PendingPage {
        PagingJob job;
        TagType type = TagType::Client;
        bool begun = false;  // its request may be in flight
    };
    struct PendingTick {
        PollPlan plan;
        std::size_t next = 0;
        bool failed = false;
    };

    Host& host_;
    // PANELS, then TAG_CURSORS: the only lock order. Neither is ever held across a fetch.
    PanelMap panels_;
    RwLock panels_lock_;
    TagCursors tag_cursors_;
    RwLock tag_cursors_lock_;
    // A gesture that started with SHIFT moves every panel until the next button release.
    bool shift_pan_ = false;
    bool frame_requested_ = false;  // a draw_due_frames call is on its way
    // Work between a step and the shell's fetch; bounded by one job per panel and one tick.
    std::map<std::uint32_t, PendingPage> pages_;
    std::map<std::uint32_t, PendingTick> ticks_;
    std::uint32_t next_job_ = 1;
    std::uint32_t next_tick_ = 1;
    // Page-wide drawing inputs, with their own small guard taken inside a PANELS section.
    CanvasTheme theme_;
    SeriesMode mode_ = SeriesMode::Light;
    RwLock theme_lock_;
};

}  // namespace brenvik::engine
