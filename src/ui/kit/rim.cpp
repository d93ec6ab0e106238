/*
 * Snaps a control's rectangle and stroke width to whole pixels, then strokes it through the
 * painter, inside a contrast mark when that check is armed.
 */
#include "ui/kit/rim.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ui/kit/contrast.h"

namespace ezu::ui {

void paint_rim(const Painter& p, const Rect& r, const Radii& radii, const Stroke& stroke,
               std::string_view name) {
    if (!r.is_positive() || !p.clip_rect().is_positive() || stroke.width <= 0) return;
    const float w = std::max(1.0f, std::round(stroke.width));
    const Rect whole{{std::round(r.min.x), std::round(r.min.y)},
                     {std::round(r.max.x), std::round(r.max.y)}};
    if (!whole.is_positive()) return;
    ImDrawList* list = p.draw_list();
    const bool marked = contrast_armed() && contrast_mark(list, whole, p.clip_rect(), stroke.color,
                                                          0, fmt::format("rim {}", name));
    // Moving the path in by half the width keeps the stroke inside: width 1 at edge 10 runs along
    // 10.5 and covers 10 to 11.
    p.rect_stroke(whole.shrink(w / 2), radii.shrink(w / 2), {w, stroke.color});
    if (marked) contrast_drawn(list);
}

} // namespace ezu::ui
