// The widgets the account page's tabs share: the pulsing three-dot spinner
// and its row, the green and the ghost pill buttons, and the status line
// under a form. Immediate: drawn every frame in the current layout, keeping
// nothing but hover animations; a visible spinner keeps the window
// repainting.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ui/kit/color.h"
#include "ui/kit/ui.h"

namespace ezu {

// The state of a form's last action, as its status line shows it.
namespace form_status {
struct None {};
struct Pending {
    std::string text;
};
struct Ok {
    std::string text;
};
// A raw error text; the line shows its user text.
struct Err {
    std::string text;
};
} // namespace form_status
using FormStatus =
    std::variant<form_status::None, form_status::Pending, form_status::Ok, form_status::Err>;

// The colour of dot i (0..2) at GUI time t seconds: #6B7175 faded by
// clamp(0.5 + 0.5 sin(3t + 0.6 i), 0.2, 1), alpha included.
ui::Color32 spinner_dot_color(double t, int i);
// Three dots of radius spacing / 4 at (x - spacing, y), (x, y), (x + spacing, y).
void draw_spinner(ui::Ui& ui, float x, float y, float spacing);
// `space_above`, then a row of the full width by 40 with the spinner in its middle.
void profile_spinner_row(ui::Ui& ui, float space_above);

// Pill buttons of exactly width x height, the label on two rows where one
// is too short for it; the hover animation is keyed by
// the button kind and `salt`.
ui::Response profile_primary_button(ui::Ui& ui, std::string_view salt, std::string_view label,
                                    float width, float height);
ui::Response profile_ghost_button(ui::Ui& ui, std::string_view salt, std::string_view label,
                                  float width, float height);
// The height a pill button of `width` needs: `height` while its label fits
// on one row, else more for a second row (a narrow window).
float profile_button_height(ui::Ui& ui, std::string_view label, float label_size, float width,
                            float height);

// What the status line shows: nothing for None, else the text (an error
// mapped to its user text) and its colour.
struct StatusLine {
    std::string text;
    ui::Color32 color;
};
std::optional<StatusLine> status_line(const FormStatus& status);
// 6 px of space and the line at size 11; nothing for None.
void profile_status_row(ui::Ui& ui, const FormStatus& status);

} // namespace ezu
