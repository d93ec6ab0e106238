// The server page: one server over the current page, with the back button,
// the hero card with the play area, the body, and on wide pages the news
// and reviews column. It grows out of the home card it was opened from, or
// zooms in when opened elsewhere, and closes the same way backwards.
#pragma once

#include <optional>
#include <vector>

#include "app/app.h"
#include "app/intent.h"
#include "ui/catalogue/home_page.h"
#include "ui/kit/geometry.h"
#include "ui/kit/ui.h"
#include "ui/look/widgets.h"

namespace ezu {

// Whether the server page is drawn in place of the current page: a server
// is open, the page is still closing, or a source card is recorded.
bool server_page_shown(const app::LauncherApp& app, const ServerPages& pages, float progress);

// Where the page's parts lie on a page rectangle at open progress t: the
// side column (wide pages only, over 760 points) slides in from the right;
// it holds the news alone when under 360 high, else news and reviews. It
// ends 24 points above the page's bottom, or `bottom_room` above it where
// that is more (the status pill stands there).
struct ServerPageLayout {
    bool wide = false;
    ui::Rect hero;
    ui::Rect body;
    std::optional<ui::Rect> news;
    std::optional<ui::Rect> reviews;
};
ServerPageLayout server_page_layout(const ui::Rect& page, float t, float bottom_room = 0);

// The page over `page` at open progress `progress` (0..1).
void server_detail_page(const app::LauncherApp& app, ui::Ui& ui, ServerPages& pages,
                        const Backdrop* backdrop, const ui::Rect& page, float progress,
                        std::vector<app::Intent>& intents);

} // namespace ezu
