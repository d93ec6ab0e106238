// The frame every page of the full layout stands on, so that going from one
// page to another changes the page and nothing around it: one ground under
// the whole page column, reaching up to the window's top edge (no band of
// another colour above a page), and one title line in one place: the title
// at size 22 from the page's left margin, a short note beside it in the
// muted grey (under it when the page is too narrow for both).
#pragma once

#include <string_view>

#include "ui/kit/color.h"
#include "ui/kit/geometry.h"
#include "ui/kit/painter.h"
#include "ui/kit/ui.h"
#include "ui/look/theme.h"

namespace ezu {

namespace page_frame {
// The page's left and right margin.
inline constexpr float kMargin = 28;
// The title's top, below the page area's top.
inline constexpr float kTitleTop = 26;
inline constexpr float kTitleSize = 22;
inline constexpr float kNoteSize = 12;
// The ground: the window's backdrop under a dark veil, so that the small
// grey texts of every page read the same over any picture, while the
// picture still shows through.
inline constexpr ui::Color32 kGround = ui::Color32::premultiplied(2, 2, 2, 140);
} // namespace page_frame

// The page column's ground over `area`, from `window_top` down.
void paint_page_ground(const ui::Painter& p, const ui::Rect& area, float window_top);

// The title line with its left edge at `left` and its top at `top` (the page
// area's top plus kTitleTop, in a scrolled page its content's): the title,
// and the note beside it when both fit in `width`, else under it. Returns
// the y just below the line.
float page_title_line(ui::Ui& ui, const ui::Painter& p, float left, float top, float width,
                      std::string_view title, std::string_view note,
                      ui::Color32 note_color = colors::muted);

} // namespace ezu
