// The account page's skins tab: the preview beside (or above) the cards.
#include "ui/account/profile_parts.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>

#include "core/plural.h"
#include "core/text.h"
#include "ui/account/format.h"
#include "ui/account/player3d.h"
#include "ui/account/widgets.h"
#include "ui/kit/id.h"
#include "ui/kit/input.h"
#include "ui/kit/row_clip.h"
#include "ui/kit/scroll_area.h"
#include "ui/kit/text_field.h"
#include "ui/look/column.h"
#include "ui/look/fit.h"
#include "ui/look/theme.h"

namespace ezu::profile {

using namespace std::chrono_literals;
using app::ProfileTab;
using ui::Align2;

// Lays out the preview and the cards from the same top, or one under the other. `skins_cards`
// returns the y where it ended, from which `col.y` is set; 32 px of space follow in both layouts.
void skins_tab(const app::LauncherApp& app, Column& col, const PlayerTextures& look,
               std::vector<app::Intent>& intents) {
    col.y += 20;
    const float top = col.y;
    // The cards beside the preview while they keep 240 px; else under it.
    if (col.width() >= 212 + 22 + 240) {
        const Rect panel = skins_preview_panel(app, col.gui, col.p, {col.left, top}, look);
        const float left = panel.max.x + 22;
        // Keeps the cards at least 240 px wide even if the panel comes out wider than the 212 px
        // counted above.
        const float right = std::max(col.right, left + 240);
        const float bottom = skins_cards(app, col.gui, col.p, left, right, top, intents);
        // The taller side decides: a panel ending at 500 and cards ending at 620 put the column at
        // 652.
        col.y = std::max(panel.max.y, bottom) + 32;
        return;
    }
    // The panel shrinks with a column narrower than 212 px.
    const Rect panel = skins_preview_panel(app, col.gui, col.p, {col.left, top}, look,
                                           std::min(212.0f, col.width()));
    col.y = skins_cards(app, col.gui, col.p, col.left, col.right, panel.max.y + 22, intents) + 32;
}

} // namespace ezu::profile
