#include "ui/shell/status_pill.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>
#include <imgui.h>

#include "core/text.h"
#include "ui/catalogue/hero_card.h"
#include "ui/catalogue/server_cards.h"
#include "ui/kit/galley.h"
#include "ui/kit/id.h"
#include "ui/kit/input.h"
#include "ui/kit/tooltip.h"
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
    // Cut at a word, as the cards cut the same name.
    ImFont* f = ui.font(font);
    return fit_text(text, max_width,
                    [&](std::string_view s) { return ui::Galley::text_width(f, font.size, s); });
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

namespace {

// A failure the player closed the pill over: it stays closed until the
// play state moves on, and the next failure shows again, also one that
// follows at once with no other state between (another server's, or
// another text).
struct ClosedFailure {
    std::optional<std::string> instance;
    std::string text;
};

ui::Id closed_failure_key() {
    return ui::uid("status_pill_closed_failure");
}

} // namespace

float status_pill_visibility(const app::LauncherApp& app, ui::Ui& ui) {
    const auto play_id = app::play_instance(app);
    const app::PlayState state = app::play_state(app);
    const auto* failed = std::get_if<app::play::Failed>(&state);
    const ClosedFailure* shut = ui.temp().get<ClosedFailure>(closed_failure_key());
    const bool closed = failed && shut && shut->instance == play_id && shut->text == failed->text;
    if (shut && !closed) ui.temp().remove<ClosedFailure>(closed_failure_key());
    const bool own_page_open =
        play_id && app.instances().open_instance && *play_id == *app.instances().open_instance;
    const float target = own_page_open || closed ? 0.0f : (state.index() != 0 ? 1.0f : 0.0f);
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

namespace {

// A failed play's pill: what failed, on the row under its label (the
// whole text on hover), and a cross that closes the pill. Without them it
// stood on every page with nothing to read and nothing to press.
void failure_detail_and_close(ui::Ui& ui, const ui::Painter& p, const Rect& rect,
                              const app::play::Failed& failed,
                              const std::optional<std::string>& instance, float v, bool texts) {
    const float x0 = rect.min.x, x1 = rect.max.x, y0 = rect.min.y;
    const ui::FontId font = proportional(11.5f);
    const std::string message = failure_pill_message(failed.text);
    const float most = std::max(x1 - 60 - (x0 + 18) - 10, 40.0f);
    if (texts) {
        const Rect row = p.text({x0 + 18, y0 + 54}, ui::Align2::left_top(),
                                fit_with_ellipsis(ui, message, font, most), font, colors::detail);
        const ui::Response over =
            ui.interact(row, ui::uid("status_pill_failure"), ui::Sense::hover());
        if (over.hovered) {
            const std::string whole(trim_unicode(failed.text));
            ui::tooltip(whole);
        }
    }
    const Rect cross = Rect::from_center_size({x1 - 28, y0 + 31}, {24, 24});
    const ui::Response r = ui.interact(cross, ui::uid("status_pill_close"));
    ui.focusable(r.id);
    const float h = ui.animate_bool(ui::uid("status_pill_close_hover"), r.hovered, 0.12f);
    if (h > 0.01f)
        p.rect_filled(cross, ui::Radii::same(6), Color32::white().at_alpha(u8(28 * h * v)));
    const ImVec2 c = cross.center();
    constexpr float k = 4.5f;
    const ui::Stroke ink{1.5f, Color32::white().at_alpha(u8((200 + 55 * h) * v))};
    p.line({c.x - k, c.y - k}, {c.x + k, c.y + k}, ink);
    p.line({c.x + k, c.y - k}, {c.x - k, c.y + k}, ink);
    if (r.hovered) ui.set_pointer_hand();
    if (r.clicked || ui::keyboard_activated(ui, r.id))
        ui.temp().insert(closed_failure_key(), ClosedFailure{instance, failed.text});
}

} // namespace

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
    } else if (s == 6) {
        failure_detail_and_close(ui, p, rect, std::get<app::play::Failed>(state), play_id, v,
                                 texts);
    } else {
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

namespace {

struct CornerLine {
    StatusLineNow now;
    ui::Galley text;
    Rect plate;
};

// The line in the pill's place while it shows there.
std::optional<CornerLine> corner_line(const app::LauncherApp& app, ui::Ui& ui, const Rect& frame) {
    if (app.instances().open_instance || status_pill_visibility(app, ui) > 0.01f)
        return std::nullopt;
    const auto now = status_line_now(status_line_input(app), ui);
    if (!now) return std::nullopt;
    const Rect pill = status_pill_rect(frame, 1, toast_shown(app));
    const ui::FontId font = proportional(12);
    ui::Galley g = ui::Galley::layout(ui.font(font), font.size, now->text,
                                      {.wrap_width = pill.width() - 20, .max_rows = 2});
    const float w = g.size().x + 20;
    const Rect plate{{pill.max.x - w, pill.max.y - g.size().y - 14}, pill.max};
    return CornerLine{*now, std::move(g), plate};
}

} // namespace

std::optional<float> status_line_corner_top(const app::LauncherApp& app, ui::Ui& ui,
                                            const Rect& frame) {
    const auto line = corner_line(app, ui, frame);
    if (!line) return std::nullopt;
    return line->plate.min.y;
}

void status_line_corner(const app::LauncherApp& app, ui::Ui& ui, const Rect& frame) {
    const auto line = corner_line(app, ui, frame);
    if (!line) return;
    auto scope = ui.layer_scope(ui::Layer::Overlay);
    paint_status_line(ui.layer_painter(ui::Layer::Overlay), line->plate, line->text,
                      line->now.level, 1);
    if (line->now.level >= 1.0f) note_status_line(ui, line->plate, line->now.text);
}

} // namespace ezu
