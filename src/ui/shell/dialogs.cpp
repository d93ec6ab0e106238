/*
 * Draws a modal card with two buttons and turns what the user did with it into intents.
 * `confirmation_dialogs` reads the application's two flags and runs `dialog` for each one that is
 * set; `dialog` dims the window, lays out the card, and returns an `Outcome` that the caller maps
 * to a closing or an acting intent. No open or closed state is kept here, so a dialog is drawn
 * again on each call until its flag is cleared.
 */
#include "ui/shell/dialogs.h"

#include <algorithm>

#include "ui/kit/id.h"
#include "ui/kit/input.h"
#include "ui/look/theme.h"

namespace ezu {

namespace {

using ui::Color32;
using ui::Rect;

using ui::u8;

// Packs a panel style: `base` fills bits 32 to 39 and `outline` bits 48 to 55, above a fixed low
// word. Both are widened to 64 bits first, since shifting a 32-bit int that far is undefined. With
// 42 and 88 the result is 0x0058002A06140C08.
uint64_t button_style(uint8_t base, uint8_t outline) {
    return 0x06140C08ull | uint64_t(base) << 32 | uint64_t(outline) << 48;
}

bool dialog_button(ui::Ui& ui, const Backdrop* backdrop, const Rect& rect, std::string_view caption,
                   ui::Id id, bool danger) {
    const ui::Response r = ui.interact(rect, id);
    const HoverPress hp = pointer_cursor_on_hover(ui, r);
    const float h = hp.hover, p = hp.press;
    // Only the drawing shrinks with the press; `interact` was given the full rect, so the
    // clickable area stays put under the pointer.
    const Rect shown = rect.shrink(1.5f * p);
    const ui::Painter painter = ui.layer_painter(ui::Layer::Dialog);
    if (danger) {
        // Hover and press do not add up, the stronger one wins: the base is 42 at rest, 74 at full
        // hover, and 98 at full press with or without hover.
        paint_rounded_panel(painter, shown, ui::Radii::same(10), backdrop,
                            button_style(std::max(u8(42 + 32 * h), u8(42 + 56 * p)),
                                         std::max(u8(88 + 72 * h), u8(88 + 104 * p))));
        // Held to 1, where the stroke's alpha reaches 192 + 63 = 255, the top of a byte.
        const float m = std::clamp(std::max(h, p), 0.0f, 1.0f);
        painter.rect_stroke(
            shown.shrink(2), ui::Radii::same(8),
            {1 + 0.5f * h, Color32::from_unmultiplied(208, 106, 90, u8(192 + 63 * m))});
        // Lighter than the #E08070 first drawn, which read at 4.3:1 on the
        // button over a light backdrop.
        painter.text(shown.center(), ui::Align2::center_center(), caption, semibold(14),
                     Color32::hex(0xE89282));
    } else {
        paint_rounded_panel(painter, shown, ui::Radii::same(10), backdrop,
                            button_style(std::max(u8(42 + 26 * h), u8(42 + 50 * p)),
                                         std::max(u8(88 + 40 * h), u8(88 + 72 * p))));
        painter.text(shown.center(), ui::Align2::center_center(), caption, semibold(14),
                     colors::text);
    }
    return r.clicked;
}

// Every press of Escape this frame is the dialog's.
bool escape_pressed(ui::Ui& ui) {
    bool any = false;
    while (ui.input().take_key(ui::Key::Escape))
        any = true;
    return any;
}

// Each `_dy` is the distance from the card's top edge to the middle of that line. `size` is for
// the two body lines; the title has a fixed size.
struct DialogText {
    std::string_view title;
    float title_dy;
    std::string_view line1;
    float line1_dy;
    std::string_view line2;
    float line2_dy;
    float size;
};

// `inner_gap` runs from the card's centre line to each button, so the space between the two is
// twice that: 7 leaves 14.
struct DialogButtons {
    std::string_view stay;
    std::string_view act;
    float width, height, bottom_gap, inner_gap;
};

enum class Outcome { None, Close, Act };

// The common frame; returns what the user did this frame.
Outcome dialog(ui::Ui& ui, const Backdrop* backdrop, const Rect& frame, std::string_view key,
               ImVec2 card_size, const DialogText& text, const DialogButtons& buttons) {
    // A layer of its own above the pages and their overlays (the server
    // page's back button among them), so nothing under the dimmed window
    // answers a click; only the title bar lies above it.
    const auto scope = ui.layer_scope(ui::Layer::Dialog);
    const ui::Painter p = ui.layer_painter(ui::Layer::Dialog);
    p.rect_filled(frame, {}, Color32::premultiplied(0, 0, 0, 160));
    const ui::Response outside = ui.interact(frame, ui::uid("dialog_backdrop", key));
    // Returns before the card and its buttons are run, so an Escape wins over a click made in the
    // same frame.
    if (escape_pressed(ui)) return Outcome::Close;
    const ImVec2 c = frame.center();
    const Rect card = Rect::from_center_size(c, card_size);
    (void)ui.interact(card, ui::uid("dialog_card", key));
    paint_rounded_panel(p, card, ui::Radii::same(16), backdrop, panel_style::card);
    p.text({c.x, card.min.y + text.title_dy}, ui::Align2::center_center(), text.title, semibold(20),
           colors::text);
    p.text({c.x, card.min.y + text.line1_dy}, ui::Align2::center_center(), text.line1,
           proportional(text.size), colors::muted);
    p.text({c.x, card.min.y + text.line2_dy}, ui::Align2::center_center(), text.line2,
           proportional(text.size), colors::muted);
    // For the reinstall card, 200 high with a bottom gap of 20 and buttons 40 high, the buttons
    // lie 140 to 180 below its top.
    const float by1 = card.max.y - buttons.bottom_gap, by0 = by1 - buttons.height;
    const Rect stay{{c.x - buttons.inner_gap - buttons.width, by0}, {c.x - buttons.inner_gap, by1}};
    const Rect act{{c.x + buttons.inner_gap, by0}, {c.x + buttons.inner_gap + buttons.width, by1}};
    // Both buttons are run before either result is tested, so both are still drawn on the frame of
    // a click.
    const bool stay_clicked =
        dialog_button(ui, backdrop, stay, buttons.stay, ui::uid("dialog_stay", key), false);
    const bool act_clicked =
        dialog_button(ui, backdrop, act, buttons.act, ui::uid("dialog_act", key), true);
    if (act_clicked) return Outcome::Act;
    if (stay_clicked || outside.clicked) return Outcome::Close;
    return Outcome::None;
}

} // namespace

// The 40 leaves 20 on each side of the centred card: a window of 400 gives 360, and from 500 on
// the width stays 460.
float logout_card_width(float window_width) {
    return std::min(window_width - 40, 460.0f);
}

void confirmation_dialogs(const app::LauncherApp& app, ui::Ui& ui, const Backdrop* backdrop,
                          const Rect& frame, std::vector<app::Intent>& intents) {
    if (app.window_state().reinstall_confirm_open) {
        const Outcome o = dialog(ui, backdrop, frame, "reinstall", {440, 200},
                                 {"Полная переустановка", 36,
                                  "Все файлы пака будут удалены и скачаны заново (от 1 ГБ).", 84,
                                  "Миры НЕ удаляются.", 104, 12},
                                 {"Отмена", "Переустановить", 180, 40, 20, 7});
        if (o == Outcome::Close) intents.push_back(app::intent::CloseReinstallConfirm{});
        if (o == Outcome::Act) intents.push_back(app::intent::ConfirmReinstall{});
    }
    // With both flags set this dialog is drawn after the reinstall one. That one has already taken
    // the frame's Escape presses, so a single press closes only the reinstall dialog.
    if (app.window_state().logout_confirm_open) {
        const Outcome o =
            dialog(ui, backdrop, frame, "logout", {logout_card_width(frame.width()), 210},
                   {"Выйти из аккаунта?", 44, "Сессия будет завершена — при следующем входе", 80,
                    "понадобится ввести пароль заново.", 100, 13},
                   {"Остаться", "Выйти", 170, 40, 22, 8});
        if (o == Outcome::Close) intents.push_back(app::intent::CloseLogoutConfirm{});
        if (o == Outcome::Act) intents.push_back(app::intent::LogOut{});
    }
}

} // namespace ezu
