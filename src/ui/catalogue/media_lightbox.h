// The media lightbox: one gallery item large over the server page, grown
// out of its tile, with its caption, a play button for video links and a
// close button. Escape, a click outside the box, the close button and the
// play button close it; the play button also opens the item's link, which
// goes to the core as an intent (only http and https links are opened).
#pragma once

#include <vector>

#include "app/app.h"
#include "app/intent.h"
#include "ui/catalogue/home_page.h"
#include "ui/kit/geometry.h"
#include "ui/kit/ui.h"

namespace ezu {

// Draws `pages.lightbox` over the page rectangle; clears it once it has
// closed. Does nothing while none is set.
void media_lightbox(ui::Ui& ui, ServerPages& pages, const ui::Rect& page,
                    std::vector<app::Intent>& intents);

} // namespace ezu
