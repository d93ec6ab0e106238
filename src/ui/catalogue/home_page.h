// The home page (header card, section title and the grid of server cards)
// and the catalogue page (header, search field and a filtered grid of cards
// with connect buttons). Both read the application and add intents: a card
// click opens its server page, a connect button selects the instance and
// returns home, the retry of a failed list fetch asks for the list anew.
// Card pictures and previews come from the application's content slice:
// the pages ask for what they show (`ServerPages::wants`) and read what has
// come; nothing here waits for the network. Instance ids reach widget
// and texture keys only in their sanitised form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/intent.h"
#include "app/view/content.h"
#include "ui/catalogue/remote_image.h"
#include "ui/kit/ui.h"
#include "ui/look/widgets.h"

namespace ezu {

// The media item shown large over the server page. Times are the GUI
// clock's seconds.
struct LightboxState {
    std::string instance_id;
    // Loaded as the picture; a video item's play button opens it.
    std::string url;
    std::string caption;
    int64_t media_id = 0;
    // The gallery tile at the click, in screen points: the box grows from it.
    ui::Rect source_rect;
    double opened_at = 0;
    double closing_since = 0;
    bool is_video = false;
    bool closing = false;
};

// The home card a server page was opened from: the page grows out of it.
struct DetailSource {
    std::string id;
    ui::Rect card;
    ui::Rect banner;
};

// What the card grids and the server page keep between frames besides the
// GUI's animations.
struct ServerPages {
    // What the pages drawn this frame ask of the content slice; the shell
    // hands it in once per frame. Drawing only adds to it.
    mutable app::ContentWants wants;
    // The banner downloads; none until the window's picture cache exists.
    const ui::RemoteImageCache* images = nullptr;
    // The catalogue's search text; it survives page changes.
    std::string search_query;
    // The server page drawn while it closes, after the open one is cleared.
    std::optional<std::string> detail_last_id;
    std::optional<DetailSource> detail_source;
    std::optional<LightboxState> lightbox;
    // The server whose page the catalogue opened: its "Назад" returns to
    // the catalogue rather than home.
    std::optional<std::string> opened_from_catalogue;
    // How far above the window's bottom edge the status pill reaches at the
    // bottom right this frame (0 while hidden): the server page's side
    // column ends above it.
    float pill_room = 0;
};

// A widget or animation id from a prefix and an instance id, the id only in
// its sanitised form.
ui::Id instance_uid(std::string_view prefix, const std::string& id);

// Asks for an instance's content of a kind when a fetch is due.
void ask_content(const app::LauncherApp& app, const ServerPages& pages, ContentKind kind,
                 const std::string& id);
// The card preview (empty before the first), asked for when due.
PreviewData server_preview(const app::LauncherApp& app, const ServerPages& pages,
                           const std::string& id);

// A server's banner: the preview's when it names one, else the instance's
// own; none without one, while it loads and after a failure.
std::optional<ui::RemoteTexture> banner_texture(const app::LauncherApp& app, ui::Ui& ui,
                                                const ServerPages& pages, const InstanceInfo& inst,
                                                const PreviewData& preview);

// The whole home page in its own vertical scroll area over `area`.
void home_page(const app::LauncherApp& app, ui::Ui& ui, ServerPages& pages,
               const Backdrop* backdrop, const ui::Rect& area, std::vector<app::Intent>& intents);

// The catalogue page over `area`.
void browser_page(const app::LauncherApp& app, ui::Ui& ui, ServerPages& pages,
                  const Backdrop* backdrop, const ui::Rect& area,
                  std::vector<app::Intent>& intents);

} // namespace ezu
