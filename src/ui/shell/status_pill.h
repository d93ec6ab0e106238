// The status pill: a small card at the bottom right of the window while a
// play is under way or has failed, naming the server and the play's state,
// with the download's percentage and bar, a spinner, or a pulsing dot while
// the game runs. It fades in when a play starts and out after it returns to
// idle, hides while the play's own server page is open (its play button
// shows the same), and a click opens that server page.
#pragma once

#include <optional>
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

// The pill's rectangle in the frame at visibility v (0..1), raised above
// the update toast while it shows. It rises a little while it fades in and
// sinks as it fades out, never past the frame's bottom edge.
ui::Rect status_pill_rect(const ui::Rect& frame, float v, bool toast);
// The room the pill takes from the frame's bottom edge at visibility v:
// up to 12 px above it while it shows at all, none once it has faded out.
// The server page's side column ends above it.
float status_pill_room(float v, bool toast);
// How visible the pill is this frame, 0..1 (its fade), and its room then.
float status_pill_visibility(const app::LauncherApp& app, ui::Ui& ui);
float status_pill_room(const app::LauncherApp& app, ui::Ui& ui);

// The status line in the pill's place, at the bottom right of the frame,
// while neither the pill nor a server page shows (the server page shows it
// under its play button).
void status_line_corner(const app::LauncherApp& app, ui::Ui& ui, const ui::Rect& frame);
// The top of that line while it shows: the pages end above it, so that it
// covers none of their controls.
std::optional<float> status_line_corner_top(const app::LauncherApp& app, ui::Ui& ui,
                                            const ui::Rect& frame);

// The pill over the frame rectangle (the whole window).
void status_pill(const app::LauncherApp& app, ui::Ui& ui, const ui::Rect& frame,
                 std::vector<app::Intent>& intents);

} // namespace ezu
