#include "render.hpp"

#include "format.hpp"

#include "common/json_writer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace brenvik::engine {
namespace {

constexpr std::string_view FONT_LABEL = "11px system-ui, sans-serif";
constexpr std::string_view FONT_UNIT = "bold 10px system-ui, sans-serif";
constexpr std::string_view FONT_TIME = "11px ui-monospace, SFMono-Regular, Menlo, Monaco, monospace";
constexpr std::string_view FONT_DATE = "9px system-ui, sans-serif";
constexpr std::string_view FONT_SMALL = "10px system-ui, sans-serif";

constexpr std::array<std::int64_t, 19> TICK_STEPS_S{1,    2,    5,    10,    15,    30,    60,    120,   300,   600,
                                                    900,  1800, 3600, 7200,  10800, 21600, 43200, 86400, 172800};
constexpr std::int64_t WEEK_S = 604800;
constexpr std::size_t MAX_TICKS = 16;

// Forwards a state change only when it changes something: a frame sets the same colour,
// width and font many times. The cache starts empty each frame because resizing the
// canvas resets the real context's state.
class Pen {
public:
    explicit Pen(DrawingSurface& s) : s_(s) {}

    void fill(std::string_view c) {
        if (!fill_ || *fill_ != c) s_.set_fill_style(fill_.emplace(c));
    }
    void stroke(std::string_view c) {
        if (!stroke_ || *stroke_ != c) s_.set_stroke_style(stroke_.emplace(c));
    }
    void width(double w) {
        if (width_ != w) s_.set_line_width(*(width_ = w));
    }
    void join(LineJoin j) {
        if (join_ != j) s_.set_line_join(*(join_ = j));
    }
    void cap(LineCap c) {
        if (cap_ != c) s_.set_line_cap(*(cap_ = c));
    }
    void font(std::string_view f) {
        if (!font_ || *font_ != f) s_.set_font(font_.emplace(f));
    }
    void align(TextAlign a) {
        if (align_ != a) s_.set_text_align(*(align_ = a));
    }
    void baseline(TextBaseline b) {
        if (baseline_ != b) s_.set_text_baseline(*(baseline_ = b));
    }
    DrawingSurface& surface() { return s_; }

private:
    DrawingSurface& s_;
    std::optional<std::string> fill_, stroke_, font_;
    std::optional<double> width_;
    std::optional<LineJoin> join_;
    std::optional<LineCap> cap_;
    std::optional<TextAlign> align_;
    std::optional<TextBaseline> baseline_;
};

struct Layout {
    double plot_width;
    double plot_height;
    double right;
    double bottom;
};

struct AxisMap {
    double low = 0.0;
    double high = 1.0;
    double span = 1.0;
};

struct Tick {
    double time_s;
    std::string label;
    std::string date;  // empty: no date label
    bool midnight;
};

bool is_midnight(double t) { return t == std::floor(t) && std::fmod(t, 86400.0) == 0.0; }

// The range one axis shows: data range, widened when flat, padded by a tenth, never below 0.
AxisMap axis_map(const Panel& p, Side side, const VisibleRange& vr) {
    const auto table = attributes_of(p.tag_type);
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (std::size_t a = 0; a < table.size(); ++a) {
        if (table[a].side != side || !(p.active >> a & 1U)) continue;
        if (a >= p.buffer.values.size() || p.buffer.values[a].size() < vr.end) continue;
        const double* col = p.buffer.values[a].data();
        for (std::size_t r = vr.start; r < vr.end; ++r) {
            const double v = col[r];
            if (v < lo) lo = v;
            if (v > hi) hi = v;
        }
    }
    if (lo > hi) {  // no value, or only NaN
        lo = 0.0;
        hi = 1.0;
    }
    if (lo == hi) {
        lo = std::max(lo, 0.0) - 1.0;
        hi = hi + 1.0;
    }
    double range = hi - lo;
    if (std::isnan(range)) range = 1.0;
    const double pad = std::fmax(range, 1.0) * 0.1;
    AxisMap m;
    m.low = std::fmax(lo - pad, 0.0);
    if (std::isnan(m.low)) m.low = 0.0;
    m.high = hi + pad;
    m.span = std::fmax(m.high - m.low, 1.0);
    if (std::isnan(m.high - m.low)) m.span = 1.0;
    return m;
}

std::int64_t saturate_i64(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

std::vector<Tick> time_ticks(double x_first, double x_last, double plot_width) {
    std::vector<Tick> ticks;
    if (!std::isfinite(x_first) || !std::isfinite(x_last)) return ticks;
    const auto n = static_cast<int>(std::clamp(plot_width / 90.0, 3.0, 8.0));
    double span = x_last - x_first;
    if (!(span > 0.0)) span = 0.0;

    enum class Form { Seconds, Minutes, Date } form = Form::Seconds;
    std::vector<double> times;
    auto single = [&] {
        times.assign(1, x_first);
        form = Form::Seconds;
    };
    if (span < 1e-6 || x_last < x_first) {
        single();
    } else {
        double raw = span / n;
        if (std::isnan(raw)) raw = 1.0;
        raw = std::max(raw, 1.0);
        std::int64_t step = WEEK_S;
        for (auto s : TICK_STEPS_S) {
            if (static_cast<double>(s) >= raw) {
                step = s;
                break;
            }
        }
        const auto stepd = static_cast<double>(step);
        const std::int64_t first = saturate_i64(std::ceil((x_first - 1e-6) / stepd) * stepd);
        const std::int64_t last = saturate_i64(std::floor((x_last + 1e-6) / stepd) * stepd);
        if (first > last) {
            single();
        } else {
            form = step <= 30 ? Form::Seconds : step < 86400 ? Form::Minutes : Form::Date;
            for (std::int64_t t = first; t <= last && times.size() < MAX_TICKS; t += step) {
                times.push_back(static_cast<double>(t));
            }
        }
    }

    std::string previous_date;
    for (double t : times) {
        const CivilTime c = civil_from_seconds(t);
        Tick tick{t, {}, {}, is_midnight(t)};
        if (form == Form::Date) {
            tick.label = date_ymd(c);
        } else {
            tick.label = form == Form::Seconds ? clock_hms(c) : clock_hm(c);
            std::string date = date_ymd(c);
            if (ticks.empty() || date != previous_date) tick.date = date;
            previous_date = std::move(date);
        }
        ticks.push_back(std::move(tick));
    }
    return ticks;
}

// Six fixed segments of 4 px every 7 px, so dashes never depend on setLineDash state.
void dashed_vertical(DrawingSurface& s, double x, double bottom) {
    s.begin_path();
    for (double y = MARGIN_TOP_CSS; y < bottom; y += 7.0) {
        s.move_to(x, y);
        s.line_to(x, std::min(y + 4.0, bottom));
    }
    s.stroke();
}

struct Column {
    double min;
    double max;
    double sum;
    std::uint32_t count;
};

}  // namespace

VisibleRange visible_range(const Panel& p) {
    const std::size_t len = p.buffer.size();
    VisibleRange vr;
    vr.visible_count = std::min<std::size_t>(p.viewport_size, len);
    if (p.viewport_seq_start) {
        vr.start = std::min(p.buffer.lower_bound(*p.viewport_seq_start), len);
        vr.end = std::min(vr.start + vr.visible_count, len);
    } else {
        vr.start = len - vr.visible_count;
        vr.end = len;
    }
    return vr;
}

std::uint32_t suggested_refresh_ms(const RateBuffer& buffer) {
    constexpr std::size_t ESTIMATE_WINDOW = 20;
    constexpr std::size_t MIN_VALID_DELTAS = 3;
    const std::size_t n = buffer.time_s.size();
    const std::size_t from = n > ESTIMATE_WINDOW ? n - ESTIMATE_WINDOW : 0;
    std::array<double, ESTIMATE_WINDOW> times{};
    std::size_t kept = 0;
    for (std::size_t i = from; i < n; ++i) {
        const double t = buffer.time_s[i];
        if (std::isfinite(t) && t > 0.0) times[kept++] = t;
    }
    std::array<double, ESTIMATE_WINDOW> deltas{};
    std::size_t count = 0;
    for (std::size_t i = 1; i < kept; ++i) {
        const double d = times[i] - times[i - 1];
        if (std::isfinite(d) && d > 0.0) deltas[count++] = d;
    }
    if (count < MIN_VALID_DELTAS) return 0;
    std::sort(deltas.begin(), deltas.begin() + static_cast<std::ptrdiff_t>(count));
    const double median =
        count % 2 == 1 ? deltas[count / 2] : (deltas[count / 2 - 1] + deltas[count / 2]) / 2.0;
    const double ms = std::round(median * 1000.0);
    return static_cast<std::uint32_t>(std::clamp(ms, 1000.0, 60000.0));
}

void draw_graph(DrawingSurface& surface, const Panel& p, double width_css, double height_css,
                const FrameStyle& style) {
    const CanvasTheme& theme = style.theme;
    Pen pen(surface);
    surface.begin_frame();
    const double dpr = style.device_pixel_ratio;
    surface.set_transform(dpr, 0.0, 0.0, dpr, 0.0, 0.0);
    pen.fill(theme.bg);
    surface.fill_rect(0.0, 0.0, width_css, height_css);

    const Layout lay{width_css - MARGIN_LEFT_CSS - MARGIN_RIGHT_CSS, height_css - MARGIN_TOP_CSS - MARGIN_BOTTOM_CSS,
                     width_css - MARGIN_RIGHT_CSS, height_css - MARGIN_BOTTOM_CSS};
    if (!(height_css >= 50.0) || !(width_css >= 100.0) || p.buffer.empty() || !(lay.plot_width > 0.0) ||
        !(lay.plot_height > 0.0)) {
        surface.end_frame();
        return;
    }

    const RateBuffer& buf = p.buffer;
    const VisibleRange vr = visible_range(p);
    const std::size_t shown = vr.end - vr.start;
    const double x_first = shown > 0 ? buf.time_s[vr.start] : 0.0;
    const double x_last = shown > 0 ? buf.time_s[vr.end - 1] : 0.0;
    const auto table = attributes_of(p.tag_type);
    const bool client = p.tag_type == TagType::Client;

    bool left_used = false;
    bool right_used = false;
    for (std::size_t a = 0; a < table.size(); ++a) {
        if (!(p.active >> a & 1U)) continue;
        (table[a].side == Side::Left ? left_used : right_used) = true;
    }
    const AxisMap left = left_used ? axis_map(p, Side::Left, vr) : AxisMap{};
    const AxisMap right = right_used ? axis_map(p, Side::Right, vr) : AxisMap{};
    auto y_of = [&](const AxisMap& m, double v) { return lay.bottom - lay.plot_height * (v - m.low) / m.span; };

    const double time_span = x_last - x_first;
    const double divisor = time_span > 1.0 ? time_span : 1.0;
    auto x_of = [&](double t) { return MARGIN_LEFT_CSS + lay.plot_width * (t - x_first) / divisor; };

    const std::vector<Tick> ticks = time_ticks(x_first, x_last, lay.plot_width);

    // Horizontal grid, at fixed fractions whichever axis is in use.
    pen.stroke(theme.grid);
    pen.width(0.5);
    surface.begin_path();
    for (int k = 0; k <= 5; ++k) {
        const double y = lay.bottom - lay.plot_height * (k / 5.0);
        surface.move_to(MARGIN_LEFT_CSS, y);
        surface.line_to(lay.right, y);
    }
    surface.stroke();

    // Vertical grid: ordinary ticks in one path, midnight ticks stand out.
    auto vertical_grid = [&](bool midnight) {
        bool any = false;
        for (const Tick& t : ticks) {
            const double x = x_of(t.time_s);
            if (t.midnight != midnight || x < MARGIN_LEFT_CSS + 0.5 || x > lay.right - 0.5) continue;
            if (!any) {
                pen.stroke(midnight ? theme.crosshair : theme.grid);
                pen.width(midnight ? 0.75 : 0.5);
                surface.begin_path();
                any = true;
            }
            surface.move_to(x, MARGIN_TOP_CSS);
            surface.line_to(x, lay.bottom);
        }
        if (any) surface.stroke();
    };
    vertical_grid(false);
    vertical_grid(true);

    if (left_used) {
        const std::string_view color = table[0].light;
        pen.fill(color);
        pen.font(FONT_LABEL);
        pen.align(TextAlign::Right);
        pen.baseline(TextBaseline::Middle);
        for (int k = 0; k <= 5; ++k) {
            const double v = left.low + left.span * k / 5.0;
            surface.fill_text(client ? format_ms(v) : format_rate_label(v), MARGIN_LEFT_CSS - 8.0, y_of(left, v));
        }
        pen.font(FONT_UNIT);
        pen.align(TextAlign::Left);
        surface.fill_text(client ? "ms" : "pps", 64.0, 12.0);
        pen.stroke(color);
        pen.width(1.0);
        surface.begin_path();
        surface.move_to(MARGIN_LEFT_CSS, MARGIN_TOP_CSS);
        surface.line_to(MARGIN_LEFT_CSS, lay.bottom);
        surface.stroke();
    }

    if (right_used) {
        pen.fill(theme.edge);
        pen.font(FONT_LABEL);
        pen.align(TextAlign::Left);
        pen.baseline(TextBaseline::Middle);
        for (int k = 0; k <= 5; ++k) {
            const double v = right.low + right.span * k / 5.0;
            surface.fill_text(format_rate_label(v), lay.right + 8.0, y_of(right, v));
        }
        pen.font(FONT_UNIT);
        pen.align(TextAlign::Right);
        surface.fill_text("pps", lay.right - 4.0, 12.0);
        pen.stroke(theme.edge);
        pen.width(1.0);
        surface.begin_path();
        surface.move_to(lay.right, MARGIN_TOP_CSS);
        surface.line_to(lay.right, lay.bottom);
        surface.stroke();
    }

    // Time axis: base line, tick marks in one path, then the labels.
    pen.stroke(theme.crosshair);
    pen.width(1.0);
    surface.begin_path();
    surface.move_to(MARGIN_LEFT_CSS, lay.bottom);
    surface.line_to(lay.right, lay.bottom);
    surface.stroke();
    auto tick_shown = [&](double x) { return x >= MARGIN_LEFT_CSS - 1.0 && x <= lay.right + 1.0; };
    bool any_tick = false;
    for (const Tick& t : ticks) {
        const double x = x_of(t.time_s);
        if (!tick_shown(x)) continue;
        if (!any_tick) {
            pen.stroke(theme.axis);
            surface.begin_path();
            any_tick = true;
        }
        surface.move_to(x, lay.bottom);
        surface.line_to(x, lay.bottom + 4.0);
    }
    if (any_tick) {
        surface.stroke();
        pen.align(TextAlign::Center);
        pen.baseline(TextBaseline::Top);
        // Time labels first, date labels after: two font and colour changes, not two per tick.
        pen.fill(theme.axis);
        pen.font(FONT_TIME);
        for (const Tick& t : ticks) {
            const double x = x_of(t.time_s);
            if (tick_shown(x)) surface.fill_text(t.label, x, lay.bottom + 6.0);
        }
        for (const Tick& t : ticks) {
            const double x = x_of(t.time_s);
            if (!tick_shown(x) || t.date.empty()) continue;
            pen.fill(theme.dim);
            pen.font(FONT_DATE);
            surface.fill_text(t.date, x, lay.bottom + 21.0);
        }
    }

    // Status line.
    pen.font(FONT_SMALL);
    pen.align(TextAlign::Left);
    pen.baseline(TextBaseline::Top);
    const std::string count = std::to_string(buf.size());
    if (p.fetching) {
        pen.fill(theme.fetching);
        surface.fill_text("[" + count + " records, fetching...]", MARGIN_LEFT_CSS, lay.bottom + 38.0);
    } else {
        const bool reaches_end = !p.viewport_seq_start || vr.start + vr.visible_count >= buf.size();
        std::string mode;
        if (p.at_live && reaches_end) {
            std::uint32_t cadence_ms = suggested_refresh_ms(buf);
            if (cadence_ms == 0) cadence_ms = 10000;
            mode = "poll " + (cadence_ms % 1000 == 0 ? std::to_string(cadence_ms / 1000) : fixed(cadence_ms / 1000.0, 1)) +
                   " s";
        } else if (p.at_oldest && vr.start == 0) {
            mode = "poll aging";
        } else {
            mode = "poll passive";
        }
        pen.fill(theme.dim);
        surface.fill_text(count + " records \xC2\xB7 " + mode, MARGIN_LEFT_CSS, lay.bottom + 38.0);
    }

    if (shown < 2) {
        surface.end_frame();
        return;
    }

    // Series.
    const double* times = buf.time_s.data();
    if (static_cast<double>(shown) <= lay.plot_width) {
        pen.width(1.5);
        pen.join(LineJoin::Round);
        for (std::size_t a = 0; a < table.size(); ++a) {
            if (!(p.active >> a & 1U) || buf.values[a].size() < vr.end) continue;
            const AxisMap& m = table[a].side == Side::Left ? left : right;
            const double* col = buf.values[a].data();
            const std::string_view color = table[a].color(style.mode);
            pen.stroke(color);
            surface.begin_path();
            surface.move_to(x_of(times[vr.start]), y_of(m, col[vr.start]));
            for (std::size_t r = vr.start + 1; r < vr.end; ++r) surface.line_to(x_of(times[r]), y_of(m, col[r]));
            surface.stroke();
            if (shown <= MARKER_LIMIT) {
                pen.fill(color);
                surface.begin_path();
                for (std::size_t r = vr.start; r < vr.end; ++r) surface.circle(x_of(times[r]), y_of(m, col[r]), 2.0);
                surface.fill();
            }
        }
    } else {
        // One min–max bar and one mean per pixel column: cost follows pixels, not records.
        const auto columns = static_cast<std::size_t>(std::max(1.0, std::round(lay.plot_width)));
        double s = std::fmax(time_span, 1e-9);
        if (std::isnan(time_span)) s = 1e-9;
        std::vector<Column> cols(columns);
        std::vector<std::uint32_t> column_of(shown);
        const double scale = static_cast<double>(columns) / s;
        for (std::size_t r = 0; r < shown; ++r) {
            const double c = std::floor((times[vr.start + r] - x_first) * scale);
            column_of[r] = c >= 0.0 ? static_cast<std::uint32_t>(std::min(c, static_cast<double>(columns - 1))) : 0U;
        }
        // NOTE: bars are snapped to the device-pixel grid. Chromium's software rasteriser
        // antialiases a path of hundreds of full-height bars at fractional x about a hundred
        // times slower than the same bars on pixel boundaries; the shift is under half a pixel.
        const double dpr = style.device_pixel_ratio > 0.0 ? style.device_pixel_ratio : 1.0;
        std::vector<double> column_x(columns);
        for (std::size_t c = 0; c < columns; ++c) {
            const double x = MARGIN_LEFT_CSS + lay.plot_width * (s * (static_cast<double>(c) + 0.5) / columns) / divisor;
            column_x[c] = (std::round(x * dpr - dpr / 2.0) + dpr / 2.0) / dpr;
        }
        for (std::size_t a = 0; a < table.size(); ++a) {
            if (!(p.active >> a & 1U) || buf.values[a].size() < vr.end) continue;
            const AxisMap& m = table[a].side == Side::Left ? left : right;
            const double* col = buf.values[a].data() + vr.start;
            std::fill(cols.begin(), cols.end(), Column{0.0, 0.0, 0.0, 0});
            for (std::size_t r = 0; r < shown; ++r) {
                const double v = col[r];
                if (!std::isfinite(v)) continue;
                Column& c = cols[column_of[r]];
                if (c.count == 0) {
                    c.min = c.max = v;
                } else {
                    c.min = std::min(c.min, v);
                    c.max = std::max(c.max, v);
                }
                c.sum += v;
                ++c.count;
            }
            pen.stroke(table[a].color(style.mode));
            pen.width(1.0);
            pen.cap(LineCap::Butt);
            surface.begin_path();
            for (std::size_t c = 0; c < columns; ++c) {
                if (cols[c].count == 0) continue;
                surface.move_to(column_x[c], y_of(m, cols[c].min));
                surface.line_to(column_x[c], y_of(m, cols[c].max));
            }
            surface.stroke();
            pen.width(1.5);
            pen.join(LineJoin::Round);
            surface.begin_path();
            bool open = false;
            for (std::size_t c = 0; c < columns; ++c) {
                if (cols[c].count == 0) {
                    open = false;  // a gap stays a gap
                    continue;
                }
                const double y = y_of(m, cols[c].sum / cols[c].count);
                if (open) {
                    surface.line_to(column_x[c], y);
                } else {
                    surface.move_to(column_x[c], y);
                    open = true;
                }
            }
            surface.stroke();
        }
    }

    // Edge markers.
    auto marker_x = [&](double x) { return std::max(64.0, std::min(x, lay.right - 4.0)); };
    auto edge_marker = [&](double x, std::string_view text, bool left_label) {
        pen.stroke(theme.crosshair);
        pen.width(1.0);
        dashed_vertical(surface, x, lay.bottom);
        pen.font(FONT_SMALL);
        pen.baseline(TextBaseline::Bottom);
        pen.fill(theme.dim);
        pen.align(left_label ? TextAlign::Left : TextAlign::Right);
        surface.fill_text(text, left_label ? x + 5.0 : x - 5.0, lay.bottom - 4.0);
    };
    if (vr.start == 0 && p.at_oldest) edge_marker(marker_x(x_of(times[0])), "oldest", true);
    if (p.at_live && vr.end == buf.size()) edge_marker(marker_x(x_of(times[buf.size() - 1])), "live", false);

    // Hover crosshair.
    if (p.hover_index && *p.hover_index >= vr.start && *p.hover_index < vr.end) {
        const std::size_t h = *p.hover_index;
        const double x = x_of(times[h]);
        pen.stroke(theme.crosshair);
        pen.width(1.0);
        dashed_vertical(surface, x, lay.bottom);
        for (std::size_t a = 0; a < table.size(); ++a) {
            if (!(p.active >> a & 1U)) continue;
            const AxisMap& m = table[a].side == Side::Left ? left : right;
            pen.fill(table[a].color(style.mode));
            pen.stroke(theme.bg);
            pen.width(1.5);
            surface.begin_path();
            surface.circle(x, y_of(m, buf.value(a, h)), 4.0);
            surface.fill();
            surface.stroke();
        }
    }
    surface.end_frame();
}

std::optional<std::size_t> hover_pick(const Panel& p, double width_css, double mouse_x_css) {
    const double plot_width = width_css - MARGIN_LEFT_CSS - MARGIN_RIGHT_CSS;
    if (!(mouse_x_css >= MARGIN_LEFT_CSS) || !(mouse_x_css <= MARGIN_LEFT_CSS + plot_width)) return std::nullopt;
    const VisibleRange vr = visible_range(p);
    if (vr.end <= vr.start) return std::nullopt;
    const double x_first = p.buffer.time_s[vr.start];
    const double span = p.buffer.time_s[vr.end - 1] - x_first;
    const double divisor = span > 1.0 ? span : 1.0;
    std::size_t best = vr.start;
    double best_d = std::numeric_limits<double>::infinity();
    for (std::size_t r = vr.start; r < vr.end; ++r) {
        const double x = MARGIN_LEFT_CSS + plot_width * (p.buffer.time_s[r] - x_first) / divisor;
        const double d = std::fabs(x - mouse_x_css);
        if (d < best_d) {
            best_d = d;
            best = r;
        }
    }
    return best;
}

std::string tooltip_json(const Panel& p, std::size_t index, SeriesMode mode) {
    std::string out = "[{\"timestamp\":";
    json::append_escaped(out, index < p.buffer.timestamp.size() ? p.buffer.timestamp[index] : std::string());
    out += "}, ";
    const auto table = attributes_of(p.tag_type);
    bool first = true;
    for (std::size_t a = 0; a < table.size(); ++a) {
        if (!(p.active >> a & 1U)) continue;
        if (!first) out += ',';
        first = false;
        const double v = p.buffer.value(a, index);
        const std::string value = is_rtt(p.tag_type, a) ? format_ms(v) : fixed(v, 1) + " pps";
        out += "{\"name\":";
        json::append_escaped(out, table[a].name);
        out += ",\"value\":";
        json::append_escaped(out, value);
        out += ",\"color\":";
        json::append_escaped(out, table[a].color(mode));
        out += '}';
    }
    out += ']';
    return out;
}

}  // namespace brenvik::engine
