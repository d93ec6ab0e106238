// The server page: one server over the current page, with the back button,
// the hero card with the play area, the body, and on wide pages the news
// and reviews column. It grows out of the home card it was opened from, or
// zooms in when opened elsewhere, and closes the same way backwards.
#pragma once

#include <vector>

#include "app/app.h"
#include "app/intent.h"
#include "ui/catalogue/home_page.h"
#include "ui/kit/geometry.h"
#include "ui/kit/ui.h"
#include "ui/shell/widgets.h"

namespace ezu {

// Whether the server page is drawn in place of the current page: a server
// is open, the page is still closing, or a source card is recorded.
bool server_page_shown(const app::LauncherApp& app, const ServerPages& pages, float progress);

// The page over `page` at open progress `progress` (0..1).
void project_detail_page(const app::LauncherApp& app, ui::Ui& ui, ServerPages& pages,
                         const Backdrop* backdrop, const ui::Rect& page, float progress,
                         std::vector<app::Intent>& intents);

} // namespace ezu
