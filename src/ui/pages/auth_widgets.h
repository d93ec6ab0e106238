// The pieces the log-in and registration cards are made of: the glass card
// and its brand block, the captioned text fields with their hover and focus
// ring, the green and the ghost pill buttons, the "remember me" check box
// and the card shown instead of a form while a session is restored or the
// launcher updates itself. Colours are fixed: they do not follow the
// instance's palette.
//
// The cards are laid out top-down in a `FormColumn`; every widget is
// immediate and keeps only its animations and the text field's caret. Text
// fields, buttons and the check box take part in the Tab order; a focused
// button or check box acts on Enter or Space as on a click, a focused text
// field lets go of the focus on Escape. A disabled widget never takes the
// focus, and its clicks do not count.
#pragma once

#include <string>
#include <string_view>

#include "ui/kit/ui.h"
#include "ui/look/widgets.h"

namespace ezu {

// The card's content column: items go below each other from `y` on.
struct FormColumn {
    float left = 0;
    float right = 0;
    float y = 0;
    float width() const { return right - left; }
    void space(float amount) { y += amount; }
    // The next `height` of the full width.
    ui::Rect take(float height) {
        const ui::Rect r{{left, y}, {right, y + height}};
        y += height;
        return r;
    }
};

inline const ImVec2 kLoginCardSize{380, 402};
inline const ImVec2 kRegisterCardSize{380, 494};

// A card of `size` centred on `area`, painted as glass; the returned column
// is its content, 26 px inside on every side.
FormColumn auth_card(ui::Ui& ui, const Backdrop* backdrop, const ui::Rect& area, ImVec2 size);

// The square "E" mark with "quorvel" and "launcher" beside it, centred.
void auth_card_brand(ui::Ui& ui, FormColumn& column);

// A grey caption at size 11 and 4 px below it.
void form_caption(ui::Ui& ui, FormColumn& column, std::string_view text);

struct AuthFieldResponse {
    bool focused = false;   // holds the focus after this frame's input
    bool submitted = false; // Enter was pressed in it
};
// A 38 px field of the column's width on `text`.
AuthFieldResponse login_text_field(ui::Ui& ui, FormColumn& column, ui::Id id, std::string& text,
                                   std::string_view hint, bool password, bool enabled);

enum class AuthButton { Primary, Ghost };
// A pill button in `rect`; true when clicked (or activated by the keyboard)
// while enabled. The id stays the same while the label changes ("Войти",
// then "Вход…").
bool login_button(ui::Ui& ui, ui::Id id, AuthButton kind, const ui::Rect& rect,
                  std::string_view label, bool enabled);
// The fill and label colours of a button at hover h and press p (0..1).
struct ButtonColors {
    ui::Color32 fill;
    ui::Color32 label;
    std::optional<ui::Color32> outline;
};
ButtonColors login_button_colors(AuthButton kind, bool enabled, float h, float p);

// The check box row "Запомнить меня" at the column's left in a row of 18 px;
// true in the frame in which it was toggled (`value` already flipped).
bool remember_me_row(ui::Ui& ui, FormColumn& column, bool& value, bool enabled);

// A 380 x 160 glass card centred on `area`: the title, a spinner and the
// subtitle ("Подключение…" when it is blank). Keeps the window repainting.
void connecting_overlay(ui::Ui& ui, const Backdrop* backdrop, const ui::Rect& area,
                        std::string_view title, std::string_view subtitle);

// The status area under the buttons: the error banner, with its retry when
// `retry` says trying again may mend the error, else "Подключение…" while
// busy, else nothing. True when retry was clicked.
bool auth_status_area(ui::Ui& ui, ui::Id place, const Backdrop* backdrop, const ui::Rect& area,
                      const std::optional<std::string>& error, bool retry, bool busy);

} // namespace ezu
