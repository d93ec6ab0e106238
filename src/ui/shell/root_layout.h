// The window's frame once the start-up pill has switched to the full
// window: the layers in their order (background, the screen of the current
// page, the layers common to every screen, the title bar last, on top), the
// page dispatch, the ban screen that replaces all of it, and the update
// toast. Pages read the application (const) and add intents; the frame
// driver applies them before the next state update.
#pragma once

#include <optional>
#include <vector>

#include "app/app.h"
#include "app/intent.h"
#include "ui/catalogue/home_page.h"
#include "ui/kit/ui.h"
#include "ui/look/assets.h"
#include "ui/look/palette.h"
#include "ui/look/widgets.h"
#include "ui/shell/background_layer.h"
#include "ui/shell/title_bar.h"

namespace ezu {

// What the shell keeps between frames on the GUI thread.
struct ShellState {
    AssetTextures assets;
    BackgroundLayer background;
    Backdrop backdrop;
    // The selected instance's palette and the id it belongs to.
    InstanceTheme theme;
    // The server card grids' caches and the catalogue's search text.
    ServerPages pages;
    // The room the corner status line took under the page open now, kept
    // while that page stays open.
    struct LineRoom {
        app::Page page;
        float room = 0;
    };
    std::optional<LineRoom> line_room;
};

// The instance's theme texts as colours; a malformed text is an absent one.
ThemeColors theme_colors(const ThemeInfo& theme);

// The server-page progress the full layout follows: toward 1 while a
// server page is open, toward 0 after, linearly over 0.22 s.
float detail_progress(const app::LauncherApp& app, ui::Ui& ui);

// The text a page without its own drawing yet shows.
struct PlaceholderText {
    std::string_view title;
    std::string_view description;
};
PlaceholderText placeholder_text(app::Page page);

void draw_root_layout(const app::LauncherApp& app, ui::Ui& ui, ShellState& shell,
                      const ui::Rect& frame, std::vector<app::Intent>& intents,
                      ViewportCommands& commands);

// One frame of drawing after the state update: the pill, the ban screen or
// the root layout with the update toast. The window's own clear colour
// follows `clear_color`.
void draw_window_frame(const app::LauncherApp& app, ui::Ui& ui, ShellState& shell,
                       const ui::Rect& frame, std::vector<app::Intent>& intents,
                       ViewportCommands& commands);

// Transparent while the pill shows, the window's dark ground after.
ui::Color32 clear_color(const app::LauncherApp& app);

} // namespace ezu
