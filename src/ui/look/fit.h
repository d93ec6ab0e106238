// Fitting a page into the width the window leaves it: texts broken into
// rows or cut in their middle, controls set side by side or one under
// another, a field with its button beside it or under it. The pages use
// these below the width their full layout needs.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>

#include "core/text.h"
#include "ui/kit/galley.h"
#include "ui/kit/geometry.h"
#include "ui/kit/input.h"
#include "ui/kit/ui.h"

namespace ezu {

// Text broken into rows of at most `width`, cut with "…" after `rows` rows
// (0: no limit).
inline ui::Galley wrapped(ui::Ui& ui, const ui::FontId& font, std::string_view text, float width,
                          int rows) {
    return ui::Galley::layout(ui.font(font), font.size, text,
                              {.wrap_width = std::max(width, 20.0f), .max_rows = rows});
}

// How many characters of a monospace text fit `width`: a path is cut in
// its middle to that many, so its start and its end stay readable.
inline size_t mono_chars(ui::Ui& ui, const ui::FontId& font, float width, size_t most) {
    const float advance = ui::Galley::text_width(ui.font(font), font.size, "0");
    if (advance <= 0) return most;
    return std::clamp<size_t>(static_cast<size_t>(width / advance), 8, most);
}

// An id or an address on one row of at most `width`: whole when it fits,
// else cut in its middle ("…") so its start and its end stay readable.
inline std::string cut_middle(ui::Ui& ui, const ui::FontId& font, std::string_view text,
                              float width) {
    ImFont* f = ui.font(font);
    const auto fits = [&](size_t n) {
        return ui::Galley::text_width(f, font.size, ellipsize_middle(text, n)) <= width;
    };
    // The longest cut that fits, found by halving: a shorter cut is never
    // wider, and this runs every frame for each such text.
    size_t lo = 8, hi = ui::utf8_count(text);
    if (hi <= lo || fits(hi)) return ellipsize_middle(text, std::max(hi, lo));
    while (hi - lo > 1) {
        const size_t mid = lo + (hi - lo) / 2;
        (fits(mid) ? lo : hi) = mid;
    }
    return ellipsize_middle(text, lo);
}

// Places `n` controls of height `h` side by side from `at` across `width`,
// `gap` apart and at most `most` wide each; where each would be narrower than
// `least` (a small window), they stand one under another across the width.
inline std::vector<ui::Rect> flow(ImVec2 at, float width, size_t n, float most, float least,
                                  float h, float gap) {
    std::vector<ui::Rect> out;
    const float each = std::min(most, (width - gap * float(n - 1)) / float(n));
    const bool stacked = each < least;
    for (size_t i = 0; i < n; ++i) {
        const ImVec2 min = stacked ? ImVec2{at.x, at.y + float(i) * (h + gap)}
                                   : ImVec2{at.x + float(i) * (each + gap), at.y};
        out.push_back(ui::Rect::from_min_size(min, {stacked ? width : each, h}));
    }
    return out;
}

// Controls of their own widths set from `at` left to right, `gap` apart,
// going on to a new row (`h` + `gap` lower) where the next would pass
// `width`.
inline std::vector<ui::Rect> wrap_row(ImVec2 at, float width, const std::vector<float>& widths,
                                      float h, float gap) {
    std::vector<ui::Rect> out;
    float x = at.x;
    float y = at.y;
    for (const float w : widths) {
        if (x > at.x && x + w > at.x + width + 0.5f) {
            x = at.x;
            y += h + gap;
        }
        out.push_back(ui::Rect::from_min_size({x, y}, {std::min(w, width), h}));
        x += w + gap;
    }
    return out;
}

// A text field with its button at its right, or under it where the field
// would be too narrow to type in; the field's and the button's places.
inline std::pair<ui::Rect, ui::Rect> field_and_button(ImVec2 at, float width, float button_w,
                                                      float h, float gap) {
    if (width - button_w - gap >= 150)
        return {ui::Rect::from_min_size(at, {width - button_w - gap, h}),
                ui::Rect::from_min_size({at.x + width - button_w, at.y}, {button_w, h})};
    return {ui::Rect::from_min_size(at, {width, h}),
            ui::Rect::from_min_size({at.x, at.y + h + 8}, {width, h})};
}

} // namespace ezu
