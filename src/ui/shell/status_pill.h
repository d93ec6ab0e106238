// The status pill: a small card at the bottom right of the window while a
// play is under way or has failed, naming the server and the play's state,
// with the download's percentage and bar, a spinner, or a pulsing dot while
// the game runs. It fades in when a play starts and out after it returns to
// idle, hides while the play's own server page is open (its play button
// shows the same), and a click opens that server page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/intent.h"
#include "ui/kit/ui.h"
#include "ui/look/names.h"

namespace ezu {

struct PillLook {
    std::string_view label;
    ui::Color32 color;
};
// The label and state colour of a play state.
PillLook pill_look(const app::PlayState& state);

// bytes_done / bytes_total, at most 1; 0 without a total.
float pill_progress(const app::PlayState& state);

// The pill's name: the play's instance while listed, else the selected one,
// else "Сервер".
std::string pill_name(const app::LauncherApp& app);

// `text` as laid out at `font`, cut at the end with "…" until it is at most
// `max_width` wide.
std::string fit_with_ellipsis(ui::Ui& ui, std::string text, const ui::FontId& font,
                              float max_width);

// The pill over the frame rectangle (the whole window).
void status_pill(const app::LauncherApp& app, ui::Ui& ui, const ui::Rect& frame,
                 std::vector<app::Intent>& intents);

} // namespace ezu
