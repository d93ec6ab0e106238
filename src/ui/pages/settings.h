// The settings page: the memory sliders of the selected instance, the
// update channel with the check for updates, the storage section (the
// install root, the folder choice and the move's progress), the
// information card and the save row; and the move's confirmation, drawn
// over the whole window. The page reads the application's settings view and
// hands in intents; it starts nothing itself.
#pragma once

#include <string>
#include <vector>

#include "app/app.h"
#include "app/intent.h"
#include "ui/kit/ui.h"
#include "ui/look/widgets.h"

namespace ezu {

void settings_page(const app::LauncherApp& app, ui::Ui& ui, const Backdrop* backdrop,
                   const ui::Rect& area, std::vector<app::Intent>& intents);

// Drawn by the root layout every frame while the confirmation is open.
void storage_confirm_dialog(const app::LauncherApp& app, ui::Ui& ui, const Backdrop* backdrop,
                            const ui::Rect& frame, std::vector<app::Intent>& intents);

} // namespace ezu
