#include "ui/shell/status_pill.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "core/text.h"
#include "ui/kit/galley.h"
#include "ui/kit/id.h"
#include "ui/kit/input.h"
#include "ui/look/names.h"
#include "ui/look/status_line.h"
#include "ui/look/theme.h"

namespace ezu {

namespace {

using ui::Color32;
using ui::Rect;

using ui::u8;

} // namespace

PillLook pill_look(const app::PlayState& state) {
    static constexpr PillLook kLooks[] = {
        {"Готов", colors::accent},      {"Подготовка", colors::accent},
        {"Скачивание", colors::accent}, {"Проверка", colors::accent},
        {"Запуск", colors::accent},     {"Играет", colors::accent},
        {"Ошибка", colors::warning},
    };
    static_assert(std::size(kLooks) == std::variant_size_v<app::PlayState>);
    return kLooks[state.index()];
}

float pill_progress(const app::PlayState& state) {
    const auto* d = std::get_if<app::play::Downloading>(&state);
    if (!d || d->progress.bytes_total == 0) return 0;
    return std::min(float(double(d->progress.bytes_done) / double(d->progress.bytes_total)), 1.0f);
}

std::string pill_name(const app::LauncherApp& app) {
    if (const auto id = app::play_instance(app)) {
        for (const auto& inst : app.instances().list)
            if (inst.id == *id) return instance_display_name(inst);
    }
    if (const InstanceInfo* sel = app::selected_instance(app)) return instance_display_name(*sel);
    return "Сервер";
}

std::string fit_with_ellipsis(ui::Ui& ui, std::string text, const ui::FontId& font,
                              float max_width) {
    return ui::Galley::fit_row(ui.font(font), font.size, text, max_width);
}

namespace {

// How far the pill sinks while it fades out: it rose 60 px once, which took
// its progress bar out of the window and over the server page's reviews.
constexpr float kPillSink = 16;
constexpr float kPillToastLift = 64;
// From how visible the card is its texts show.
constexpr float kPillTextsFrom = 0.9f;

bool toast_shown(const app::LauncherApp& app) {
    return app.updates().toast && !app.updates().toast_dismissed;
}

} // namespace

Rect status_pill_rect(const Rect& frame, float v, bool toast) {
    const float d = toast ? kPillToastLift : 0;
    const float x0 = frame.max.x - 342, x1 = frame.max.x - 22;
    const float y0 = frame.max.y - 100 + kPillSink * (1 - std::clamp(v, 0.0f, 1.0f)) - d;
    return {{x0, y0}, {x1, y0 + 78}};
}

float status_pill_visibility(const app::LauncherApp& app, ui::Ui& ui) {
    const auto play_id = app::play_instance(app);
    const bool own_page_open =
        play_id && app.instances().open_instance && *play_id == *app.instances().open_instance;
    const float target = own_page_open ? 0.0f : (app::play_state(app).index() != 0 ? 1.0f : 0.0f);
    return ui.animate_value(ui::uid("status_pill_visible"), target, 0.32f);
}

float status_pill_room(float v, bool toast) {
    if (v <= 0.01f) return 0;
    // The whole room while the pill shows at all: a room that grew with
    // the fade left the half-faded pill over the reviews.
    const Rect r = status_pill_rect({{0, 0}, {0, 0}}, 1, toast);
    return 12 - r.min.y;
}

float status_pill_room(const app::LauncherApp& app, ui::Ui& ui) {
    return status_pill_room(status_pill_visibility(app, ui), toast_shown(app));
}

void status_pill(const app::LauncherApp& app, ui::Ui& ui, const Rect& frame,
                 std::vector<app::Intent>& intents) {
    const app::PlayState state = app::play_state(app);
    const auto play_id = app::play_instance(app);
    const size_t s = state.index();
    const float v = status_pill_visibility(app, ui);
    if (v <= 0.01f) return;

    const PillLook look = pill_look(state);
    const float progress = pill_progress(state);
    const int percent = int(std::floor(100 * progress));
    const float q = ui.animate_value(ui::uid("status_pill_progress"), progress, 0.25f);

    const Rect rect = status_pill_rect(frame, v, toast_shown(app));
    const float x0 = rect.min.x, x1 = rect.max.x, y0 = rect.min.y, y1 = rect.max.y;
    const ui::Response r = ui.interact(rect, ui::uid("status_pill_area"));
    ui.focusable(r.id);
    const float h = ui.animate_bool(ui::uid("status_pill_hover"), r.hovered, 0.15f);

    const ui::Painter p = ui.painter();
    const uint8_t a = u8(u8(80 + 40 * h) * v);
    if (a > 2)
        p.rect_filled(rect.expand(6), ui::Radii::same(22),
                      Color32::premultiplied(0, 0, 0, uint8_t(a / 3)));
    p.rect_filled(rect.expand(2), ui::Radii::same(18), Color32::premultiplied(0, 0, 0, a));
    p.rect_filled(rect, ui::Radii::same(16), Color32::hex(0x141612).at_alpha(u8(240 * v)));
    // The stripe is the pill's own rounded shape cut to its left 4 px, so
    // it bends with the corners instead of standing out of them.
    p.with_clip({{x0, y0}, {x0 + 4, y1}})
        .rect_filled(rect, ui::Radii::same(16), look.color.at_alpha(u8(255 * v)));
    p.rect_stroke(rect, ui::Radii::same(16),
                  {1.0f, Color32::white().at_alpha(u8(u8(50 + 80 * h) * v))});

    const ui::FontId name_font = proportional(14);
    const float name_max = std::max(x1 - 60 - (x0 + 18) - 10, 40.0f);
    // The texts are drawn whole or not at all: faded with the card they
    // read at 3:1 over a bright picture. Only the card fades.
    const bool texts = v >= kPillTextsFrom;
    if (texts) {
        p.text({x0 + 18, y0 + 14}, ui::Align2::left_top(),
               fit_with_ellipsis(ui, pill_name(app), name_font, name_max), name_font,
               Color32::white().at_alpha(245));
        p.text({x0 + 18, y0 + 36}, ui::Align2::left_top(), look.label, proportional(11.5f),
               look.color);
    }

    const float ym = y0 + 31;
    const double now = ui.time();
    if (s == 2) {
        if (texts)
            p.text({x1 - 18, ym}, ui::Align2::right_center(), fmt::format("{}%", percent),
                   proportional(15), Color32::white().at_alpha(245));
        const Rect track{{x0 + 12, y1 - 14}, {x1 - 12, y1 - 10}};
        p.rect_filled(track, ui::Radii::same(2), Color32::white().at_alpha(u8(28 * v)));
        const float f = track.width() * q;
        if (f > 0.5f) {
            p.rect_filled({track.min, {track.min.x + f, track.max.y}}, ui::Radii::same(2),
                          look.color.at_alpha(u8(255 * v)));
            p.circle_filled({track.min.x + f, track.center().y}, 4,
                            look.color.at_alpha(u8(120 * v)));
        }
    } else if (s == 5) {
        const float k = float((std::sin(1.6 * now) * 0.5 + 0.5) * 0.65 + 0.35) * 230;
        const uint8_t alpha = u8(v * u8(k));
        p.circle_filled({x1 - 22, ym}, 7, look.color.at_alpha(uint8_t(alpha / 4)));
        p.circle_filled({x1 - 22, ym}, 4, look.color.at_alpha(alpha));
        ui.repainter().request_repaint_after(std::chrono::milliseconds(33));
    } else if (s != 6) {
        static constexpr uint8_t kDots[] = {30, 57, 85, 112, 140, 167, 195, 222};
        for (int i = 0; i < 8; ++i) {
            const double angle = 4.5 * now + i * std::numbers::pi / 4;
            const ImVec2 c{x1 - 28 + float(9 * std::cos(angle)), ym + float(9 * std::sin(angle))};
            p.circle_filled(c, 1.8f, look.color.at_alpha(u8(v * kDots[i])));
        }
        ui.repainter().request_repaint_after(std::chrono::milliseconds(33));
    }

    if (r.clicked || ui::keyboard_activated(ui, r.id)) {
        std::optional<std::string> id = play_id;
        if (!id) {
            if (const InstanceInfo* sel = app::selected_instance(app)) id = sel->id;
        }
        // Opening the server page selects the instance and saves the choice.
        if (id) intents.push_back(app::intent::OpenServer{*id});
    }
}

void status_line_corner(const app::LauncherApp& app, ui::Ui& ui, const Rect& frame) {
    if (app.instances().open_instance || status_pill_visibility(app, ui) > 0.01f) return;
    const auto now = status_line_now(app, ui);
    if (!now) return;
    const Rect pill = status_pill_rect(frame, 1, toast_shown(app));
    const ui::FontId font = proportional(12);
    const ui::Galley g = ui::Galley::layout(ui.font(font), font.size, now->text,
                                            {.wrap_width = pill.width() - 20, .max_rows = 2});
    const float w = g.size().x + 20;
    const Rect plate{{pill.max.x - w, pill.max.y - g.size().y - 14}, pill.max};
    auto scope = ui.layer_scope(ui::Layer::Overlay);
    paint_status_line(ui.layer_painter(ui::Layer::Overlay), plate, g, now->level, 1);
}

} // namespace ezu
