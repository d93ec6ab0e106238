// The launcher's own title bar (the window has no system frame): a drag
// strip along the top edge and the minimise and close buttons, which show
// at rest on a faint plate of their own and come forward while the pointer
// is near the top right corner or one of them has the keyboard's focus.
// The close button asks the app to close the window: with a tray the
// window hides to it and the program goes on; without one (no other way
// out) the program ends, leaving a running game running.
#pragma once

#include <vector>

#include "app/intent.h"
#include "ui/kit/ui.h"

namespace ezu {

// What a frame asks of the native window beyond the app's own state.
struct ViewportCommands {
    bool start_drag = false;
    bool minimise = false;
    // The full window's rounded corners (the start-up pill has none).
    bool round_corners = false;
};

// kind 0: minimise, 1: close; ids "title_bar_minimise" and "title_bar_close".
// True when clicked.
bool window_control_button(ui::Ui& ui, const ui::Rect& rect, int kind, ui::Color32 accent,
                           float visibility);

void title_bar(ui::Ui& ui, const ui::Rect& frame, std::vector<app::Intent>& intents,
               ViewportCommands& commands);

} // namespace ezu
