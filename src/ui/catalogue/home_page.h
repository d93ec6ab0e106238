// The home page (header card, section title and the grid of server cards)
// and the catalogue page (header, search field and a filtered grid of cards
// with connect buttons). Both read the application and add intents: a card
// click opens its server page, a connect button selects the instance and
// returns home, the retry of a failed list fetch asks for the list anew.
// Card pictures and previews come from shared caches whose fetches run on
// workers; nothing here waits for the network. Instance ids reach widget
// and texture keys only in their sanitised form.
#pragma once

#include <string>
#include <vector>

#include "app/app.h"
#include "app/intent.h"
#include "ui/catalogue/content.h"
#include "ui/catalogue/remote_image.h"
#include "ui/kit/ui.h"
#include "ui/shell/widgets.h"

namespace ezu {

// What the card grids keep between frames besides the GUI's animations.
struct ServerPages {
    ui::PreviewCache previews;
    // The banner downloads; none until the window's picture cache exists.
    const ui::RemoteImageCache* images = nullptr;
    // The catalogue's search text; it survives page changes.
    std::string search_query;
};

// The whole home page in its own vertical scroll area over `area`.
void home_page(const app::LauncherApp& app, ui::Ui& ui, ServerPages& pages,
               const Backdrop* backdrop, const ui::Rect& area, std::vector<app::Intent>& intents);

// The catalogue page over `area`.
void browser_page(const app::LauncherApp& app, ui::Ui& ui, ServerPages& pages,
                  const Backdrop* backdrop, const ui::Rect& area,
                  std::vector<app::Intent>& intents);

} // namespace ezu
