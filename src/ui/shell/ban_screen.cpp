/*
 * Covers the window with an opaque fill and a centred card that gives the reason for the ban. The
 * reason is laid out first because its height decides the card's; the texts are then placed from
 * the card's top and the button from its bottom. The only way out it offers is a Quit intent,
 * added to the caller's list on a click.
 */
#include "ui/shell/ban_screen.h"

#include <algorithm>

#include "app/view/messages.h"
#include "ui/kit/id.h"
#include "ui/look/theme.h"

namespace ezu {

void ban_screen(ui::Ui& ui, const ui::Rect& window, std::string_view reason,
                std::vector<app::Intent>& intents) {
    ui::Painter p = ui.painter();
    p.rect_filled(window, {}, ui::Color32::rgb(10, 10, 10));
    const ui::Color32 red = ui::Color32::rgb(194, 90, 58);
    // Keeps 20 px free on both sides: a 400 px window gets a 360 px card, and from 520 px on it
    // stays at 480.
    const float w = std::min(window.width() - 40, 480.0f);
    // The reason (up to 100 characters from the service) wraps inside the
    // card, which grows by its rows.
    const ui::FontId reason_font = monospace(12);
    ui::LayoutOptions wrap;
    wrap.wrap_width = std::max(w - 48, 40.0f);
    wrap.max_rows = 8;
    wrap.halign = ui::Align::Center;
    const ui::Galley reason_rows = ui::Galley::layout(ui.font(reason_font), reason_font.size,
                                                      app::shown_ban_reason(reason), wrap);
    // The reason starts 116 px below the top and the button 59 px above the bottom, so 73 px stay
    // between them however many rows there are. An empty reason still counts as one font size.
    const float h = 248 + std::max(reason_rows.size().y, reason_font.size);
    const ui::Rect card = ui::Align2::center_center().anchor(window.center(), {w, h});
    p.rect_filled(card, ui::Radii::same(14), ui::Color32::rgb(18, 18, 18));
    p.rect_stroke(card, ui::Radii::same(14), {1.0f, red});

    const float cx = card.center().x;
    auto line = [&](float dy, std::string_view text, ui::FontId font, ui::Color32 color) {
        p.text({cx, card.min.y + dy}, ui::Align2::center_center(), text, font, color);
    };
    line(36, "Доступ запрещён", proportional(20), red);
    line(76, "Ваше железо заблокировано на платформе quorvel.", proportional(13),
         ui::Color32::rgb(234, 234, 234));
    line(100, "Причина:", proportional(11), ui::Color32::rgb(154, 154, 154));
    p.galley({cx - reason_rows.size().x / 2, card.min.y + 116}, reason_rows,
             ui::Color32::rgb(234, 234, 234));

    const ui::Rect button = ui::Align2::center_center().anchor({cx, card.max.y - 40}, {220, 38});
    const ui::Response r = ui.interact(button, ui::uid("ban_close_launcher"));
    // The button is a deeper shade of the screen's red, and its hover a
    // little lighter: white text on the red itself reached only 4.4:1.
    p.rect_filled(button, ui::Radii::same(999),
                  r.hovered ? ui::Color32::rgb(186, 86, 55) : colors::danger_fill);
    p.text(button.center(), ui::Align2::center_center(), "Закрыть лаунчер", proportional(13),
           ui::Color32::white());
    if (r.clicked) intents.push_back(app::intent::Quit{});
}

} // namespace ezu
