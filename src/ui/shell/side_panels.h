// The small fixed blocks around the pages: the news box and the useful-links
// box of the account side panel, and the social icon row and version label
// at the foot of the sidebar. They carry no data from the service and no
// link has a target: a click changes nothing. Each draws into the rectangle
// its caller gives it and fades by the amount it is handed.
#pragma once

#include "ui/kit/ui.h"
#include "ui/look/assets.h"

namespace ezu {

// The news box, 12 px, then the links box, top-down from `top_left` over
// `width`; returns the bottom of the links box.
float side_panels(ui::Ui& ui, const AssetTextures& assets, ImVec2 top_left, float width,
                  float opacity);

// One link row over `row` with its hover highlight (alpha at most 20);
// returns the hover amount.
float useful_link_row(ui::Ui& ui, const ui::Rect& row, std::string_view label, float opacity);

// Three 36 x 36 icon buttons in a row after a 40 px gap, 10 px apart, their
// tops at `top_left`; faded by `fade` when it is a finite number (else
// drawn as they are).
void info_rows(ui::Ui& ui, const AssetTextures& assets, ImVec2 top_left, float fade);

// The version at `top_left`, size 11, grey, faded like info_rows.
void version_label(ui::Ui& ui, ImVec2 top_left, float fade);

} // namespace ezu
