// The start-up pill: the small window shown while the start-up board runs,
// with the logo, the line of the step that runs (or the failure that holds
// the board) and the board's progress.
#pragma once

#include "app/app.h"
#include "ui/kit/ui.h"
#include "ui/look/assets.h"

namespace ezu {

// The one font the pill draws with.
ui::FontId startup_pill_font();

void startup_pill_view(const app::LauncherApp& app, ui::Ui& ui, const AssetTextures& assets,
                       const ui::Rect& frame);

} // namespace ezu
