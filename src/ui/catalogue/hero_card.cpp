#include "ui/catalogue/hero_card.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <variant>

#include <fmt/format.h>
#include <imgui.h>

#include "core/text.h"
#include "ui/catalogue/server_cards.h"
#include "ui/kit/galley.h"
#include "ui/kit/id.h"
#include "ui/kit/input.h"
#include "ui/kit/tooltip.h"
#include "ui/look/backdrop.h"
#include "ui/look/names.h"
#include "ui/look/status_line.h"
#include "ui/look/theme.h"

namespace ezu {

namespace {

using ui::Color32;

constexpr Color32 kStop = colors::warning;
constexpr Color32 kPremiere = colors::premiere;
constexpr Color32 kBusyBody = Color32::hex(0x1C2816);
constexpr Color32 kDarkLabel = Color32::hex(0x0A0A0A);
constexpr Color32 kPlaceholderFill = Color32::premultiplied(13, 14, 15, 168);
constexpr Color32 kOutline = Color32::premultiplied(5, 6, 7, 156);
constexpr Color32 kButtonHoverFill = Color32::premultiplied(21, 22, 24, 192);
constexpr Color32 kReinstallHue = Color32::hex(0xE0A060);
constexpr float kPlayHeight = 56;
constexpr const char* kServerColourTip =
    "Кнопка в цвете этого сервера — это не предупреждение, играть можно как обычно";
// The height the pill over the play button takes (a failure, a refusal).
constexpr float kPillRoom = 44;
constexpr std::string_view kEllipsis = "…";

// What the play area drew in a frame, for play_texts_drawn.
struct DrawnPlay {
    uint64_t frame = 0;
    PlayTextsDrawn texts;
};

// This frame's record, begun afresh in each frame.
PlayTextsDrawn& drawn_play(ui::Ui& ui) {
    const ui::Id key = ui::uid("hero_play_drawn");
    DrawnPlay* drawn = ui.temp().get<DrawnPlay>(key);
    if (!drawn) {
        ui.temp().insert(key, DrawnPlay{});
        drawn = ui.temp().get<DrawnPlay>(key);
    }
    if (drawn->frame != ui.frame_number()) *drawn = DrawnPlay{ui.frame_number(), {}};
    return drawn->texts;
}

// The text whole where it fits, else cut in its middle: a path keeps its
// start and its file name.
template <class Width> std::string fit_middle(std::string_view text, float max_width, Width width) {
    size_t n = ui::utf8_count(text);
    std::string out(text);
    while (n > 8 && width(out) > max_width) {
        n -= std::max<size_t>(n / 16, 1);
        out = ellipsize_middle(text, n);
    }
    return out;
}

bool is_busy(const app::PlayState& s) {
    return app::is<app::play::Preparing>(s) || app::is<app::play::Downloading>(s) ||
           app::is<app::play::Verifying>(s) || app::is<app::play::Launching>(s);
}

void fill_convex(const ui::Painter& p, const std::vector<ImVec2>& points, Color32 color) {
    if (points.size() < 3) return;
    ui::Mesh mesh;
    for (const ImVec2& pt : points)
        mesh.vertices.push_back({pt, {0, 0}, color});
    for (uint32_t i = 1; i + 1 < points.size(); ++i)
        mesh.indices.insert(mesh.indices.end(), {0, i, i + 1});
    p.mesh(mesh);
}

// ---- Play area --------------------------------------------------------------------

void access_badge(ui::Ui& ui, const ui::Painter& p, const ui::Rect& b, const AccessGate& gate,
                  float a) {
    const bool maintenance = gate.kind == AccessKind::Maintenance;
    const Color32 k = maintenance ? kStop : kPremiere;
    const float h = b.height();
    const float r = h / 2;
    const ui::Response resp = ui.interact(b, ui::uid("hero_access_badge"), ui::Sense::hover());
    const float t = ui.animate_bool(ui::uid("hero_access_badge_hover"), resp.hovered, 0.18f);
    // An opaque base: the badge's coloured texts read on it whatever the
    // banner beneath is.
    p.rect_filled(b, ui::Radii::same(r), Color32::rgb(19, 19, 19).times(a));
    p.rect_stroke(b, ui::Radii::same(r), {2.5f + 0.5f * t, k.times(a)});
    // The badge breathes, gently: at its brightest a stronger wash lit the
    // badge so far that its small message fell under a readable contrast.
    ui.repainter().request_repaint_after(std::chrono::milliseconds(33));
    const auto wash = uint8_t(6 + 11 * std::abs(std::sin(1.3 * ui.time())));
    p.rect_filled(b, ui::Radii::same(r), k.at_alpha(wash).times(a));
    const std::string m = badge_message(gate.message);
    const ImVec2 c = b.center();
    p.text({c.x, m.empty() ? c.y : c.y - 4}, ui::Align2::center_center(),
           maintenance ? "ТЕХ. РАБОТЫ" : "СКОРО ОТКРЫТИЕ!", proportional(0.38f * h), k.times(a));
    if (!m.empty()) {
        // One row inside the badge's straight part, cut at a word as the
        // cards cut theirs: a message of wide characters ran over the
        // buttons beside the badge and past the card.
        const ui::Galley g = card_text_fit(ui, m, proportional(0.18f * h), b.width() - 0.5f * h);
        const ui::Rect at = g.rect_at({c.x, c.y + 0.22f * h}, ui::Align2::center_center());
        // The message in a lighter shade of the badge's colour: at 10 px a
        // fainter one fell below a readable contrast on the washed badge.
        p.galley(at.min, g, ui::mix(k, Color32::white(), 0.45f).times(a));
        // Where the message lies, for whoever reads the layout back; it
        // takes no input.
        (void)ui.interact(at, ui::uid("hero_access_message"), ui::Sense::hover());
    }
}

void status_dot(ui::Ui& ui, const ui::Painter& p, const ui::Rect& b, const AccessGate& gate) {
    const bool maintenance = gate.kind == AccessKind::Maintenance;
    const Color32 k = maintenance ? kStop : kPremiere;
    const std::string label = maintenance ? "Тех. работы" : "Премьера";
    const float rr = 0.22f * b.height();
    ui.repainter().request_repaint_after(std::chrono::milliseconds(33));
    const auto bright = uint8_t(70 * (0.35 + 0.65 * (0.5 + 0.5 * std::sin(1.6 * ui.time()))));
    const ImVec2 c = status_dot_extent(b).center();
    p.circle_filled(c, 2 * rr, k.at_alpha(uint8_t(bright / 3)));
    p.circle_filled(c, 1.4f * rr, k.at_alpha(bright));
    p.circle_filled(c, rr, k);
    p.rect_stroke(ui::Rect::from_center_size(c, {2 * rr, 2 * rr}), ui::Radii::same(rr),
                  {1.5f, Color32::premultiplied(0, 0, 0, 80)});
    const ui::Rect hover = ui::Rect::from_center_size(c, {2 * (rr + 4), 2 * (rr + 4)});
    if (ui.interact(hover, ui::uid("status_dot_hover", label), ui::Sense::hover()).hovered) {
        const std::string_view m = trim_unicode(gate.message);
        const std::string tip = m.empty() ? label : fmt::format("{}\n{}", label, m);
        ui::tooltip(tip);
    }
}

void hero_play_area(const app::LauncherApp& app, ui::Ui& ui, const ui::Painter& p,
                    const ui::Rect& b, const PreviewData& preview, float a,
                    std::vector<app::Intent>& intents) {
    const AccessGate gate = access_gate(app);
    if (gate.kind != AccessKind::Open && !gate.bypass) {
        access_badge(ui, p, b, gate, a);
        return;
    }
    const app::PlayState s = shown_play_state(app);
    const bool busy = is_busy(s);
    const Color32 accent = preview_accent(preview).value_or(colors::accent);
    float raw = 0;
    if (const auto* d = std::get_if<app::play::Downloading>(&s); d && d->progress.bytes_total > 0)
        raw =
            std::min(float(double(d->progress.bytes_done) / double(d->progress.bytes_total)), 1.0f);
    const float q = ui.animate_value(ui::uid("hero_play_progress"), raw, 0.25f);
    const PlayLabel label = play_label(s, raw);
    const Color32 c = label.stop ? kStop : accent;
    const float h = b.height();
    const float r = h / 2;

    const ui::Id id = ui::uid("hero_play_button");
    const ui::Response resp = ui.interact(b, id, ui::Sense::click_only());
    ui.focusable(id);
    const float e = ui.animate_bool(ui::uid("hero_play_hover"), resp.hovered, 0.12f);
    if (e > 0.01f) {
        const struct {
            float grow, radius, alpha;
        } glow[] = {{12, r + 6, 12}, {6, r + 3, 28}, {3, r + 1.5f, 50}};
        for (const auto& g : glow) {
            const auto alpha = ui::u8(g.alpha * e);
            p.rect_filled(b.expand(g.grow), ui::Radii::same(g.radius),
                          Color32::premultiplied(uint8_t(c.r * alpha / 255),
                                                 uint8_t(c.g * alpha / 255),
                                                 uint8_t(c.b * alpha / 255), alpha));
        }
    }
    // The application eases it frame by frame (and asks for the frames);
    // another server's play leaves this button alone.
    const auto owner = app::play_instance(app);
    const InstanceInfo* selected = app::selected_instance(app);
    const bool own_play = !owner || (selected && *owner == selected->id);
    const float busy_level = own_play ? app.play().busy_level() : 0.0f;
    Color32 body = c;
    // The label follows the body it stands on: while the busy body eases
    // back after a cancel the play is idle again, but the body is still dark.
    const bool dark_body = q >= 0.001f || busy_level >= 0.05f;
    if (dark_body) {
        body = kBusyBody;
    } else if (resp.hovered) {
        auto lift = [](uint8_t v) { return ui::u8(float(v) + float(255 - v) * 0.12f); };
        body = Color32::rgb(lift(c.r), lift(c.g), lift(c.b));
    }
    p.rect_filled(b, ui::Radii::same(r), body.times(a));
    if (q > 0.005f) {
        const float wf = std::max(b.width() * q, 2.0f);
        fill_convex(p, progress_fill_polygon(b, wf), colors::accent.times(a));
        if (wf > h / 4 && b.min.x + wf < b.max.x - h / 4) {
            const float x = b.min.x + wf;
            const struct {
                float dx;
                Color32 color;
            } edge[] = {{0, Color32::from_unmultiplied(53, 193, 79, 224)},
                        {2, Color32::from_unmultiplied(22, 82, 33, 96)},
                        {4, Color32::from_unmultiplied(7, 27, 11, 32)}};
            for (const auto& l : edge)
                p.line({x + l.dx, b.min.y + 6}, {x + l.dx, b.max.y - 6}, {1.5f, l.color.times(a)});
        }
    }
    drawn_play(ui).button = label.text;
    const ui::FontId font = label.mono ? monospace(label.size) : proportional(label.size);
    p.text(b.center(), ui::Align2::center_center(), label.text, font,
           (busy || dark_body ? Color32::white() : kDarkLabel).times(a));
    if (gate.kind != AccessKind::Open) status_dot(ui, p, b, gate);
    // A server's own colour on the button (yellow, say) could read as a
    // warning: the hover says it is only the server's colour. Not while the
    // page says that Play is refused: "играть можно как обычно" would
    // contradict it.
    if (resp.hovered && !label.stop && !busy && q < 0.001f && preview_accent(preview) &&
        *preview_accent(preview) != colors::accent && !play_refusal_shown(app))
        ui::tooltip(kServerColourTip);
    if (resp.clicked || ui::keyboard_activated(ui, id)) intents.push_back(app::intent::Play{});
}

// The download's line for the pill above the play button, with the speed
// shown smoothed; none unless the shown state downloads.
std::optional<std::string> download_line(const app::LauncherApp& app, ui::Ui& ui) {
    const app::PlayState s = shown_play_state(app);
    const auto* d = std::get_if<app::play::Downloading>(&s);
    if (!d) return std::nullopt;
    const InstanceInfo* sel = app::selected_instance(app);
    const uint64_t arrived =
        arrival_speed(ui, sel ? sel->id : std::string(), d->progress.bytes_done);
    const uint64_t told = d->progress.speed_bytes_per_s;
    const float shown =
        ui.animate_value(ui::uid("hero_speed"), float(told > 0 ? told : arrived), 1.5f);
    const uint64_t speed = std::isnan(shown) || shown <= 0 ? 0
                           : shown >= 1.8e19f              ? UINT64_MAX
                                                           : uint64_t(shown);
    std::string line = progress_line(d->progress, speed);
    PlayTextsDrawn& drawn = drawn_play(ui);
    drawn.pill = line;
    drawn.pill_speed = speed > 0;
    return line;
}

void launch_status_pill(const app::LauncherApp& app, ui::Ui& ui, const ui::Painter& p,
                        const Backdrop* backdrop, const std::string& instance_id, const ui::Rect& b,
                        float xl, const std::optional<std::string>& line, float a,
                        std::vector<app::Intent>& intents) {
    const app::PlayState s = shown_play_state(app);
    const float avail = std::max(b.max.x - xl, 120.0f);
    // Play here is refused while another server's play runs: say so where
    // the player looks, not only in the mini window. A game of this server
    // that has ended says how, until the next play.
    const auto* idle = std::get_if<app::play::Idle>(&s);
    const bool ended_here = idle && idle->ended && idle->ended_instance == instance_id;
    if (other_server_busy(app) || ended_here) {
        const ui::FontId font = proportional(11);
        const ui::Galley msg = card_text_fit(ui,
                                             ended_here ? std::string_view(*idle->ended)
                                                        : std::string_view(kOtherServerBusyText),
                                             font, std::max(avail - 20, 20.0f));
        const ImVec2 ms = msg.size();
        const float bottom = b.min.y - 8;
        const ui::Rect pill{{std::max(b.max.x - (ms.x + 20), xl), bottom - (ms.y + 16)},
                            {b.max.x, bottom}};
        paint_rounded_panel(p, pill, ui::Radii::same(9), backdrop, panel_style::card);
        p.galley({pill.min.x + 10, pill.min.y + 8}, msg, colors::text.times(a));
        return;
    }
    if (const auto* failed = std::get_if<app::play::Failed>(&s)) {
        const ui::FontId font = proportional(11);
        const ui::Galley link = ui::Galley::layout(ui.font(font), font.size, "Открыть лог");
        const ImVec2 ls = link.size();
        // How it ended, and under it where its log is: the link opens it,
        // the line says which file that is.
        const float msg_w = std::max(avail - ls.x - 32, 20.0f);
        ImFont* f = ui.font(font);
        const auto text_w = [&](std::string_view t) {
            return ui::Galley::text_width(f, font.size, t);
        };
        std::string text = fit_text(failure_pill_message(failed->text), msg_w, text_w);
        if (const auto log = failure_log_line(failed->text))
            text += "\n" + fit_middle(*log, msg_w, text_w);
        const ui::Galley msg = ui::Galley::layout(f, font.size, text);
        const ImVec2 ms = msg.size();
        const float width = std::min(ms.x + ls.x + 32, avail);
        const float height = std::max(ms.y, ls.y) + 16;
        const float bottom = b.min.y - 8;
        const ui::Rect pill{{std::max(b.max.x - width, xl), bottom - height}, {b.max.x, bottom}};
        paint_rounded_panel(p, pill, ui::Radii::same(9), backdrop, panel_style::card);
        // The top bar is the pill's rounded shape cut to its top 3 px, so it
        // follows the corners.
        p.with_clip({pill.min, {pill.max.x, pill.min.y + 3}})
            .rect_filled(pill.shrink(1), ui::Radii::same(8), kStop.times(a));
        p.galley({pill.min.x + 10, pill.min.y + 10}, msg, kStop.times(a));
        const ImVec2 link_at{pill.max.x - 10 - ls.x, pill.min.y + 10};
        p.galley(link_at, link, colors::accent.times(a));
        const ui::Rect hit =
            ui::Rect{link_at, {pill.max.x - 10, link_at.y + std::max(ms.y, ls.y)}}.expand(3);
        const ui::Id id = instance_uid("pd_open_log", instance_id);
        const ui::Response r = ui.interact(hit, id, ui::Sense::click_only());
        if (r.hovered) {
            ui.set_pointer_hand();
            ui::tooltip(trim_unicode(failed->text));
        }
        if (r.clicked) intents.push_back(app::intent::OpenGameLog{instance_id});
        return;
    }
    if (!line) return;
    // Whole: the title plate already gave way to it.
    const ui::FontId font = monospace(11);
    const ui::Galley g = ui::Galley::layout(ui.font(font), font.size, *line);
    const ImVec2 ts = g.size();
    const float bottom = b.min.y - 8;
    const ui::Rect pill{{b.max.x - ts.x - 18, bottom - ts.y - 8}, {b.max.x, bottom}};
    const ui::Radii radii = ui::Radii::same(pill.height() / 2);
    // Darker than the 170 first drawn: over a bright picture the muted line
    // read at 3.6:1 on it, below the bar for small text (4.8:1 even on white).
    p.rect_filled(pill, radii, Color32::premultiplied(0, 0, 0, ui::u8(215 * a)));
    p.rect_stroke(pill, radii, {1.0f, Color32::white().at_alpha(ui::u8(24 * a))});
    if (!g.empty())
        p.galley({pill.min.x + 9, pill.center().y - ts.y / 2}, g, colors::muted.times(a));
}

// ---- Hero card ----------------------------------------------------------------------

// A folder drawn in lines: none of the built-in fonts has a folder glyph.
void paint_folder_icon(const ui::Painter& p, ImVec2 c, Color32 ink) {
    const ui::Rect body{{c.x - 10, c.y - 5}, {c.x + 10, c.y + 8}};
    const ui::Stroke s{1.6f, ink};
    p.rect_stroke(body, ui::Radii::same(2), s);
    p.line({c.x - 10, c.y - 4}, {c.x - 10, c.y - 8}, s);
    p.line({c.x - 10, c.y - 8}, {c.x - 3, c.y - 8}, s);
    p.line({c.x - 3, c.y - 8}, {c.x - 1, c.y - 5}, s);
}

// A square button with an icon (a folder for none); true when clicked.
bool hero_square_button(ui::Ui& ui, const ui::Painter& p, const ui::Rect& r, ui::Id id,
                        ui::Id hover_id, std::string_view icon, Color32 hue,
                        std::string_view tooltip, float a) {
    const ui::Response resp = ui.interact(r, id, ui::Sense::click_only());
    ui.focusable(id);
    const float t = std::clamp(ui.animate_bool(hover_id, resp.hovered, 0.14f), 0.0f, 1.0f);
    p.rect_filled(
        r, ui::Radii::same(14),
        ui::mix(Color32::premultiplied(24, 24, 24, ui::u8(210 * a)), kButtonHoverFill, t));
    p.rect_stroke(r, ui::Radii::same(14), {1.0f, ui::mix(kOutline.times(a), hue.times(a), t)});
    const Color32 ink = ui::mix(colors::text.times(a), hue.times(a), t);
    if (icon.empty())
        paint_folder_icon(p, r.center(), ink);
    else
        p.text(r.center(), ui::Align2::center_center(), icon, proportional(26), ink);
    if (resp.hovered) {
        ui.set_pointer_hand();
        ui::tooltip(tooltip);
    }
    return resp.clicked || ui::keyboard_activated(ui, id);
}

} // namespace

// ---- Rules ------------------------------------------------------------------------------

namespace {

// What of the download had arrived when, over the last seconds.
struct ArrivalSamples {
    std::vector<std::pair<double, uint64_t>> points; // GUI time, bytes done
};
constexpr double kArrivalWindow = 5.0;
constexpr double kArrivalShortest = 1.0;

} // namespace

uint64_t arrival_speed(ui::Ui& ui, const std::string& key, uint64_t bytes_done) {
    ArrivalSamples& s = [&]() -> ArrivalSamples& {
        const ui::Id id = instance_uid("hero_arrivals", key);
        if (auto* found = ui.temp().get<ArrivalSamples>(id)) return *found;
        ui.temp().insert(id, ArrivalSamples{});
        return *ui.temp().get<ArrivalSamples>(id);
    }();
    const double now = ui.time();
    // A new download starts from fewer bytes: its own samples only.
    if (!s.points.empty() && bytes_done < s.points.back().second) s.points.clear();
    if (s.points.empty() || bytes_done != s.points.back().second)
        s.points.emplace_back(now, bytes_done);
    // The newest sample before the window stays, so the span is the window.
    while (s.points.size() > 1 && s.points[1].first <= now - kArrivalWindow)
        s.points.erase(s.points.begin());
    const auto& [since, from] = s.points.front();
    const double span = now - since;
    if (span < kArrivalShortest || bytes_done <= from) return 0;
    return uint64_t(double(bytes_done - from) / span);
}

std::optional<PlayTextsDrawn> play_texts_drawn(ui::Ui& ui) {
    const DrawnPlay* drawn = ui.temp().get<DrawnPlay>(ui::uid("hero_play_drawn"));
    // Between frames: the frame that ended has counted itself already.
    if (!drawn || drawn->frame + 1 != ui.frame_number()) return std::nullopt;
    return drawn->texts;
}

StatusLineInput status_line_input(const app::LauncherApp& app) {
    StatusLineInput in{app.status_text(), std::nullopt};
    if (const auto at = app.status_changed_at()) in.since = app.clock().now() - *at;
    return in;
}

ButtonStatusLine button_status_line(const app::LauncherApp& app) {
    ButtonStatusLine line{status_line_input(app)};
    const auto owner = app::play_instance(app);
    const InstanceInfo* selected = app::selected_instance(app);
    const bool own_play = !owner || (selected && *owner == selected->id);
    // While this server's play works, a press on the button cancels it
    // (not while a reinstall removes files): the line says so.
    line.cancellable = own_play && app::play_cancellable(app);
    // What the pill above the button says already is not said twice.
    line.said_above = app::play_area_says(
        app::play_state(app), owner, selected ? std::string_view(selected->id) : std::string_view(),
        line.status.text);
    return line;
}

app::PlayState shown_play_state(const app::LauncherApp& app) {
    const auto owner = app::play_instance(app);
    const InstanceInfo* sel = app::selected_instance(app);
    const std::string selected = sel ? sel->id : std::string();
    if (!owner || *owner == selected) return app::play_state(app);
    return app::play::Idle{};
}

bool other_server_busy(const app::LauncherApp& app) {
    const auto owner = app::play_instance(app);
    const InstanceInfo* sel = app::selected_instance(app);
    if (!owner || (sel && *owner == sel->id)) return false;
    const app::PlayState real = app::play_state(app);
    return !app::is<app::play::Idle>(real) && !app::is<app::play::Failed>(real);
}

bool play_refusal_shown(const app::LauncherApp& app) {
    if (other_server_busy(app)) return true;
    const StatusLineInput line = status_line_input(app);
    return line.text == kOtherServerBusyText && line.since && status_line_level(*line.since) > 0;
}

AccessGate access_gate(const app::LauncherApp& app) {
    const InstanceInfo* sel = app::selected_instance(app);
    if (!sel) return {};
    const auto it = app.instances().access.find(sel->id);
    if (it == app.instances().access.end()) return {};
    AccessGate gate;
    const std::string& state = it->second.play_state;
    gate.kind = state.empty() || state == "open" ? AccessKind::Open
                : state == "premiere"            ? AccessKind::Premiere
                                                 : AccessKind::Maintenance;
    gate.bypass = it->second.bypass;
    gate.message = it->second.play_message;
    return gate;
}

std::optional<ui::Color32> preview_accent(const PreviewData& preview) {
    std::string_view s = trim_unicode(preview.accent_color);
    while (!s.empty() && s.front() == '#')
        s.remove_prefix(1);
    if (s.size() != 6) return std::nullopt;
    uint8_t rgb[3];
    for (int i = 0; i < 3; ++i) {
        std::string_view pair = s.substr(size_t(i) * 2, 2);
        // A pair such as "+f" reads as the digit alone, as a lenient parser
        // of the pair would.
        if (pair.front() == '+') pair.remove_prefix(1);
        unsigned v = 0;
        for (char ch : pair) {
            const int d = ch >= '0' && ch <= '9'   ? ch - '0'
                          : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                          : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                                   : -1;
            if (d < 0) return std::nullopt;
            v = v * 16 + unsigned(d);
        }
        rgb[i] = uint8_t(v);
    }
    return ui::Color32::rgb(rgb[0], rgb[1], rgb[2]);
}

std::string format_speed(uint64_t v) {
    constexpr uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
    if (v == 0) return "  — КБ/с";
    if (v >= kGiB) return fmt::format("{:>4.1f} ГБ/с", double(v) / double(kGiB));
    if (v >= kMiB) return fmt::format("{:>4.1f} МБ/с", double(v) / double(kMiB));
    if (v >= kKiB) return fmt::format("{:>4} КБ/с", v / kKiB);
    return fmt::format("{:>4} Б/с", v);
}

std::string format_eta(uint64_t remaining, uint64_t speed) {
    if (speed == 0 || speed > remaining) return "—";
    const uint64_t e = remaining / speed;
    if (e > 3599) return fmt::format("{} ч {} мин", e / 3600, (e % 3600) / 60);
    if (e > 59) return fmt::format("{} мин {} с", e / 60, e % 60);
    return fmt::format("{} с", e);
}

std::string progress_line(const SyncProgress& progress, uint64_t speed) {
    const uint64_t remaining =
        progress.bytes_total > progress.bytes_done ? progress.bytes_total - progress.bytes_done : 0;
    const std::string speed_text = format_speed(speed);
    const std::string eta = format_eta(remaining, speed);
    if (progress.files_total > 0)
        return fmt::format("{}  ·  {}  ·  осталось {}",
                           fmt::format("{}/{}", progress.files_done, progress.files_total),
                           speed_text, eta);
    return fmt::format("{}  ·  осталось {}", speed_text, eta);
}

PlayLabel play_label(const app::PlayState& state, float p) {
    return std::visit(
        [&](const auto& s) -> PlayLabel {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, app::play::Idle>) return {"ИГРАТЬ", true, 18, false};
            if constexpr (std::is_same_v<S, app::play::Preparing>)
                return {"ПОДГОТОВКА…", false, 14, false};
            if constexpr (std::is_same_v<S, app::play::Downloading>) {
                if (s.progress.bytes_total == 0) return {"ОТМЕНА", true, 18, false};
                return {fmt::format("{}%", int(std::floor(100.0 * double(p)))), true, 20, false};
            }
            if constexpr (std::is_same_v<S, app::play::Verifying>)
                return {"ПРОВЕРКА…", false, 14, false};
            if constexpr (std::is_same_v<S, app::play::Launching>)
                return {"ЗАПУСК…", false, 14, false};
            if constexpr (std::is_same_v<S, app::play::Running>)
                return {"ОСТАНОВИТЬ", true, 18, true};
            if constexpr (std::is_same_v<S, app::play::Failed>)
                return {"ПОВТОРИТЬ", true, 18, true};
        },
        state);
}

std::string badge_message(std::string_view message) {
    // One line: line ends, tabs and every other control character become
    // spaces (C1 controls are the two-byte sequences C2 80..C2 9F).
    std::string spaced(message);
    for (size_t i = 0; i < spaced.size(); ++i) {
        const auto b = static_cast<unsigned char>(spaced[i]);
        if (b < 0x20 || b == 0x7F) {
            spaced[i] = ' ';
        } else if (b == 0xC2 && i + 1 < spaced.size() &&
                   (static_cast<unsigned char>(spaced[i + 1]) & 0xE0) == 0x80) {
            spaced.replace(i, 2, " ");
        }
    }
    // What is left that no line should draw (broken UTF-8, direction marks).
    const std::string line = display_line(spaced, spaced.size());
    const std::string_view m = trim_unicode(line);
    const std::vector<size_t> starts = char_starts(m);
    if (starts.size() <= 80) return std::string(m);
    return std::string(m.substr(0, starts[78])) + std::string(kEllipsis);
}

std::optional<std::string> failure_log_line(std::string_view failure) {
    for (size_t at = 0; at < failure.size();) {
        size_t nl = failure.find('\n', at);
        if (nl == std::string_view::npos) nl = failure.size();
        const std::string_view line = trim_unicode(failure.substr(at, nl - at));
        if (line.starts_with("Лог: ") && line.size() > std::string_view("Лог: ").size())
            return std::string(line);
        at = nl + 1;
    }
    return std::nullopt;
}

std::string failure_pill_message(std::string_view failure) {
    return app::failure_headline(failure);
}

float play_button_width(float card_width) {
    return std::clamp(card_width - 128, 120.0f, 220.0f);
}

ui::Rect status_dot_extent(const ui::Rect& button) {
    const float rr = 0.22f * button.height();
    return ui::Rect::from_center_size({button.max.x + 14 + rr, button.center().y},
                                      {4 * rr, 4 * rr});
}

ui::Rect play_button_rect(const ui::Rect& card, bool status_dot) {
    const float pw = play_button_width(card.width());
    const ui::Rect at_edge{{card.max.x - 24 - pw, card.max.y - 18 - kPlayHeight},
                           {card.max.x - 24, card.max.y - 18}};
    if (!status_dot) return at_edge;
    // The dot's glow reached past the card's edge, where the card cut it.
    const float over = status_dot_extent(at_edge).max.x - (card.max.x - 10);
    return over > 0 ? at_edge.translate({-over, 0}) : at_edge;
}

std::vector<ImVec2> progress_fill_polygon(const ui::Rect& b, float wf) {
    std::vector<ImVec2> out;
    const float h = b.height();
    const float r = h / 2;
    const float cy = b.center().y;
    const float xe = std::min(b.min.x + wf, b.max.x);
    const float left_c = b.min.x + r;
    const float right_c = b.max.x - r;
    auto arc = [&](float cx, float from, float to, int segments) {
        for (int i = 0; i <= segments; ++i) {
            const float ang = from + (to - from) * float(i) / float(segments);
            out.push_back({cx + r * std::cos(ang), cy + r * std::sin(ang)});
        }
    };
    constexpr float kPi = std::numbers::pi_v<float>;
    if (wf <= 0 || r <= 0) return out;
    if (wf <= r) {
        // The segment of the left cap left of xe.
        const float phi = std::acos(std::clamp((xe - left_c) / r, -1.0f, 1.0f));
        arc(left_c, phi, 2 * kPi - phi, 32);
        return out;
    }
    // The left half circle, bottom through left to top.
    arc(left_c, kPi / 2, 3 * kPi / 2, 24);
    if (xe <= right_c) {
        out.push_back({xe, b.min.y});
        out.push_back({xe, b.max.y});
        return out;
    }
    const float phi = std::acos(std::clamp((xe - right_c) / r, -1.0f, 1.0f));
    arc(right_c, -kPi / 2, -phi, 12);
    arc(right_c, phi, kPi / 2, 12);
    return out;
}

// ---- The card -------------------------------------------------------------------------

void server_hero_card(const app::LauncherApp& app, ui::Ui& ui, const ServerPages& pages,
                      const Backdrop* backdrop, const InstanceInfo& inst, const ui::Rect& card,
                      const HeroOptions& o, std::vector<app::Intent>& intents) {
    const ui::Painter p = ui.painter();
    const float a = o.content_opacity;
    const float f = o.frame_opacity;
    const float card_w = card.width();
    const PreviewData preview = server_preview(app, pages, inst.id);
    const std::optional<ui::RemoteTexture> tex = banner_texture(app, ui, pages, inst, preview);

    const std::string title = instance_display_name(inst);
    if (tex) {
        if (f > 0.01f) paint_card_glints(p, card, tex->edges, 55, f, 18);
        const ui::CoverUv uv =
            ui::cover_uv(float(tex->texture->width()), float(tex->texture->height()), card_w,
                         std::max(card.height(), 1.0f));
        const uint8_t c = ui::u8(255 * f);
        p.rect_textured(card, o.radii, tex->texture->id(), {{uv.u0, uv.v0}, {uv.u1, uv.v1}},
                        Color32::premultiplied(c, c, c, c));
    }

    // The play area and its buttons, placed first: the title gives way to them.
    const AccessGate gate = access_gate(app);
    const ui::Rect play = play_button_rect(card, gate.kind != AccessKind::Open && gate.bypass);
    if (!tex) {
        p.rect_filled(card, o.radii, kPlaceholderFill);
        p.rect_stroke(card, o.radii, {1.0f, kOutline});
        // The initial's circle stands above the play area and the pill over
        // it: centred on the card it ran under the buttons and the failure.
        const ui::Rect room{{card.min.x, card.min.y + 12},
                            {card.max.x, play.min.y - 8 - kPillRoom}};
        const float r = std::clamp(room.height() / 2, 16.0f, 80.0f);
        const ImVec2 c{card.center().x, room.min.y + std::min(room.height(), 160.0f) / 2};
        p.circle_filled(c, r, Color32::premultiplied(8, 29, 12, 34));
        // Sizes the pages bake anyway: none is added for the circle.
        const float size = r >= 76 ? 96.0f : r >= 56 ? 54.0f : 42.0f;
        p.text(c, ui::Align2::center_center(), monogram(title), proportional(size),
               colors::accent.times(a));
    }
    const ui::Rect folder{{play.min.x - 10 - kPlayHeight, play.min.y},
                          {play.min.x - 10, play.max.y}};
    const app::PlayState shown = shown_play_state(app);
    const bool show_again = app::is<app::play::Idle>(shown) || app::is<app::play::Failed>(shown);
    const ui::Rect again{{folder.min.x - 10 - kPlayHeight, play.min.y},
                         {folder.min.x - 10, play.max.y}};
    // The download line above the play button keeps its whole width; the
    // title plate ends before it and before the buttons.
    const std::optional<std::string> line = download_line(app, ui);
    const ui::FontId line_font = monospace(11);
    float title_right = (show_again ? again.min.x : folder.min.x) - 12;
    if (line)
        title_right = std::min(
            title_right,
            play.max.x - (ui::Galley::text_width(ui.font(line_font), line_font.size, *line) + 18) -
                12);

    // The title plate.
    const ui::FontId title_font = proportional(28);
    const ui::FontId sub_font = proportional(11);
    const float plate_h_guess = 28 + (inst.mc_version.empty() ? 0.0f : 13.0f) + 18;
    const float badge_room = inst.official ? 0.55f * plate_h_guess + 10 : 0.0f;
    const float text_room = std::max(title_right - (card.min.x + 20) - 36 - badge_room, 40.0f);
    ui::LayoutOptions one_row;
    one_row.wrap_width = text_room;
    one_row.max_rows = 1;
    const ui::Galley tg = ui::Galley::layout(ui.font(title_font), title_font.size, title, one_row);
    std::optional<ui::Galley> sg;
    if (!inst.mc_version.empty())
        sg = ui::Galley::layout(ui.font(sub_font), sub_font.size, version_line(inst), one_row);
    const ImVec2 block{std::max(tg.size().x, sg ? sg->size().x : 0.0f),
                       sg ? tg.size().y + sg->size().y + 2 : tg.size().y};
    const ImVec2 plate_size{block.x + 36, block.y + 18};
    const ui::Rect plate{{card.min.x + 20, card.max.y - 16 - plate_size.y},
                         {card.min.x + 20 + plate_size.x, card.max.y - 16}};
    const float pr = plate_size.y / 2;
    const struct {
        float grow, alpha;
    } shadow[] = {{10, 10.2f}, {6, 20.4f}, {3, 35.7f}, {0, 205.0f}};
    // The plate itself is darker than the 148 first drawn: over a light
    // banner its grey version line fell under 3:1.
    for (const auto& s : shadow) {
        const uint8_t alpha = ui::u8(s.alpha * a);
        if (alpha == 0) continue;
        p.rect_filled(plate.expand(s.grow), ui::Radii::same(pr + s.grow),
                      Color32::premultiplied(0, 0, 0, alpha));
    }
    p.rect_stroke(plate, ui::Radii::same(pr), {1.0f, Color32::white().at_alpha(ui::u8(24 * a))});
    p.galley({plate.min.x + 18, plate.min.y + 9}, tg, Color32::white().times(a));
    // The badge has no opacity of its own: it waits for the content.
    if (inst.official && a > 0.01f) {
        const float side = 0.55f * plate_size.y;
        official_badge(
            ui, p,
            ui::Rect::from_min_size({plate.max.x + 10, plate.center().y - side / 2}, {side, side}));
    }
    if (sg)
        p.galley({plate.min.x + 18, plate.min.y + 9 + tg.size().y + 2}, *sg,
                 colors::muted.times(a));

    hero_play_area(app, ui, p, play, preview, a, intents);
    if (hero_square_button(ui, p, folder, instance_uid("pd_open_folder", inst.id),
                           instance_uid("pd_open_folder_hover", inst.id), "", colors::accent,
                           "Открыть папку установки", a))
        intents.push_back(app::intent::OpenInstanceFolder{inst.id});
    if (show_again) {
        if (hero_square_button(ui, p, again, instance_uid("pd_reinstall_btn", inst.id),
                               instance_uid("pd_reinstall_hover", inst.id), "↻", kReinstallHue,
                               "Полная переустановка версии — стирает файлы пака и скачивает "
                               "заново. Миры сохраняются.",
                               a))
            intents.push_back(app::intent::Reinstall{});
    }
    launch_status_pill(app, ui, p, backdrop, inst.id, play, plate.max.x + 12, line, a, intents);
    status_line_under_button(ui, p, button_status_line(app), play, plate.max.x + 12, a);
}

} // namespace ezu
