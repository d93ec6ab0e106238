// The window's status line: the latest status text the application set (a
// cancelled download, a refused Play, a stopped game, a save that failed),
// shown where the player looks for some seconds after it was set, then
// faded out; setting it again, even to the same text, shows it again.
//
// It stands under the server page's play button, and at the bottom right,
// in the status pill's place, while neither the pill nor a server page
// shows (the shell's status pill draws that one). A fading line drops its
// text first and then fades its plate, so no text is ever drawn too faint
// to read.
//
// The line reads no application object: the page that shows it hands in
// what it draws (StatusLineInput, ButtonStatusLine).
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "ui/kit/galley.h"
#include "ui/kit/painter.h"
#include "ui/kit/ui.h"

namespace ezu {

// How long the line stands whole after it was set, and how long its plate
// then takes to fade.
inline constexpr std::chrono::milliseconds kStatusLineShown{6000};
inline constexpr std::chrono::milliseconds kStatusLineFade{400};

// The id of the line's area: a window test finds the line by it, under the
// play button and in the corner alike.
inline constexpr std::string_view kStatusLineId = "status_line";

// How much of the line shows `since` it was set: 1 while it stands, then
// down to 0 over the fade; 0 before it was set (a negative time) and after.
float status_line_level(std::chrono::steady_clock::duration since);

// The application's latest status text and how long ago it was set (none:
// never set).
struct StatusLineInput {
    std::string_view text;
    std::optional<std::chrono::steady_clock::duration> since;
};

// The text and its level now; none while nothing is to be shown (no text,
// or its time is over). Asks for the repaints the fade needs, and none
// once the line is gone.
struct StatusLineNow {
    std::string_view text;
    float level = 0;
};
std::optional<StatusLineNow> status_line_now(const StatusLineInput& in, ui::Ui& ui);

// The line's plate with its text, or only the plate while it fades (a text
// faded with its plate read at 3:1 and less over a bright picture); `a` is
// the opacity of what it stands on.
void paint_status_line(const ui::Painter& p, const ui::Rect& plate, const ui::Galley& text,
                       float level, float a);

// Registers the drawn line under kStatusLineId, and, for a driver that
// reads the window, its text (status_line_drawn).
void note_status_line(ui::Ui& ui, const ui::Rect& plate, std::string_view text);
// Between frames: the text of the line drawn in the frame that ended; none
// when none was.
std::optional<std::string> status_line_drawn(ui::Ui& ui);

// What the line under the play button draws.
struct ButtonStatusLine {
    StatusLineInput status;
    // This server's play works: a press on the button cancels it.
    bool cancellable = false;
    // The status text is how this server's game ended, which the page says
    // above the button already.
    bool said_above = false;
};

// Under the play button `button`, right-aligned with it and reaching left
// at most to `left_limit`, wrapped over a few rows; `a` is the card's
// content opacity. While this server's play works it says instead that a
// press on the button cancels it (once: no tooltip repeats it). A text too
// long for its rows is cut, and its hover says it whole, under the line,
// clear of the button's own label.
void status_line_under_button(ui::Ui& ui, const ui::Painter& p, const ButtonStatusLine& line,
                              const ui::Rect& button, float left_limit, float a);

} // namespace ezu
