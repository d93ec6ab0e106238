// The navigation column at the window's left edge: the brand, four
// navigation rows (home, friends with the incoming-request badge, profile,
// settings) and, at its foot, the social icons and the version. It is
// 220 px wide and narrows to 68 px while a server page opens; narrowed, it
// shows only the logo and the icons. A click on a row closes any open
// server page and opens the row's page.
#pragma once

#include <string>
#include <vector>

#include "app/app.h"
#include "app/intent.h"
#include "ui/kit/ui.h"
#include "ui/look/assets.h"

namespace ezu {

// The column's width at server-page progress p (0 closed, 1 open): 220
// eased toward 68 by 1 - (1 - p)^3.
float sidebar_width(float p);

// The friends badge: none for no request, the count for one to nine, "9+"
// from ten on.
std::string request_badge_text(size_t incoming);

// Draws the column in `rect` (full content height) at progress p.
void sidebar(const app::LauncherApp& app, ui::Ui& ui, const AssetTextures& assets,
             const ui::Rect& rect, float p, std::vector<app::Intent>& intents);

} // namespace ezu
