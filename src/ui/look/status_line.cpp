#include "ui/look/status_line.h"

#include <algorithm>
#include <string>
#include <variant>

#include <imgui.h>

#include "ui/kit/galley.h"
#include "ui/kit/id.h"
#include "ui/look/theme.h"

namespace ezu {

namespace {

using ui::Color32;
using ui::Rect;

// The plate: the status pill's ground, so the line reads as its sibling.
constexpr Color32 kPlate = Color32::hex(0x141612);

// What a press on the busy play button does.
constexpr std::string_view kCancelHint = "Нажмите на кнопку, чтобы отменить";
constexpr std::string_view kCancelTip = "Нажмите, чтобы отменить загрузку";

} // namespace

void paint_status_line(const ui::Painter& p, const Rect& plate, const ui::Galley& text, float level,
                       float a) {
    const float k = std::clamp(level, 0.0f, 1.0f) * a;
    if (k <= 0.01f) return;
    const ui::Radii radii = ui::Radii::same(std::min(plate.height() / 2, 11.0f));
    p.rect_filled(plate.expand(2), radii, Color32::premultiplied(0, 0, 0, ui::u8(60 * k)));
    p.rect_filled(plate, radii, kPlate.at_alpha(ui::u8(240 * k)));
    p.rect_stroke(plate, radii, {1.0f, Color32::white().at_alpha(ui::u8(40 * k))});
    if (level >= 1.0f && a >= 0.99f)
        p.galley({plate.min.x + 10, plate.center().y - text.size().y / 2}, text, colors::text);
}

float status_line_level(std::chrono::steady_clock::duration since) {
    if (since < std::chrono::steady_clock::duration::zero()) return 0;
    if (since <= kStatusLineShown) return 1;
    const auto into_fade = std::chrono::duration<float>(since - kStatusLineShown).count();
    const float fade = std::chrono::duration<float>(kStatusLineFade).count();
    return std::clamp(1 - into_fade / fade, 0.0f, 1.0f);
}

std::optional<StatusLineNow> status_line_now(const app::LauncherApp& app, ui::Ui& ui) {
    const auto set_at = app.status_changed_at();
    if (!set_at || app.status_text().empty()) return std::nullopt;
    const auto since = app.clock().now() - *set_at;
    const float level = status_line_level(since);
    if (level <= 0) return std::nullopt;
    // The next frame that changes anything: the fade's start, then each
    // step of the fade.
    if (since < kStatusLineShown)
        ui.repainter().request_repaint_after(kStatusLineShown - since +
                                             std::chrono::milliseconds(1));
    else
        ui.repainter().request_repaint_after(std::chrono::milliseconds(16));
    return StatusLineNow{app.status_text(), level};
}

void status_line_under_button(const app::LauncherApp& app, ui::Ui& ui, const ui::Painter& p,
                              const ui::Rect& button, float left_limit, float a) {
    if (a <= 0.01f) return;
    // While this server's play works, a press on the button cancels it:
    // the line says so, and so does the button's tooltip.
    const auto owner = app::play_instance(app);
    const InstanceInfo* selected = app::selected_instance(app);
    const bool own_play = !owner || (selected && *owner == selected->id);
    const bool cancellable = own_play && app::play_cancellable(app);
    std::optional<StatusLineNow> now;
    if (cancellable) {
        now = StatusLineNow{kCancelHint, 1};
        if (ui.interactions().top() == ui::uid("hero_play_button"))
            ImGui::SetTooltip("%s", std::string(kCancelTip).c_str());
    } else {
        now = status_line_now(app, ui);
        // What the pill above the button says already is not said twice.
        if (now && app::play_area_says(app::play_state(app), owner,
                                       selected ? std::string_view(selected->id) : "", now->text))
            now.reset();
    }
    if (!now) return;
    const ui::FontId font = proportional(11.5f);
    const float most = std::max(button.max.x - left_limit, button.width()) - 20;
    const std::string text = ui::Galley::fit_row(ui.font(font), font.size, now->text, most);
    const ui::Galley g = ui::Galley::layout(ui.font(font), font.size, text);
    // Across the card's lower edge: the 18 px under the button are too
    // little for a readable line, and the page's body starts 18 px below.
    const float w = g.size().x + 20;
    const Rect plate{{button.max.x - w, button.max.y + 5},
                     {button.max.x, button.max.y + 5 + g.size().y + 8}};
    paint_status_line(p, plate, g, now->level, a);
    const ui::Response r =
        ui.interact(plate, ui::uid("status_line_under_button"), ui::Sense::hover());
    if (r.hovered && text != now->text) {
        const std::string whole(now->text);
        ImGui::SetTooltip("%s", whole.c_str());
    }
}

} // namespace ezu
