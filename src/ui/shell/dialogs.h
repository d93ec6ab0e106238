// The confirmation dialogs over the whole window: the full reinstall of the
// selected instance and the log-out. Each dims the window, takes every
// click (one on the dimmed area or Escape closes it, one on the card does
// nothing) and offers a neutral and a danger button. The dialogs only hand
// in intents; the reinstall and log-out themselves are the application's.
#pragma once

#include <vector>

#include "app/app.h"
#include "app/intent.h"
#include "ui/kit/ui.h"
#include "ui/look/widgets.h"

namespace ezu {

// The log-out card's width in a window of width w: min(w − 40, 460).
float logout_card_width(float window_width);

// Both dialogs, each while its flag is set, reinstall first.
void confirmation_dialogs(const app::LauncherApp& app, ui::Ui& ui, const Backdrop* backdrop,
                          const ui::Rect& frame, std::vector<app::Intent>& intents);

} // namespace ezu
