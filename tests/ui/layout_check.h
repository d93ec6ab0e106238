// A page's layout at a given width: every control it drew lies inside the
// page's column and no two controls lie over each other, unless one holds
// the other. Controls are the
// widgets of a row's height; the scroll areas and their bars, which span
// the page, are left out.
#pragma once

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "ui/kit/ui.h"

namespace ezu::testing_support {

inline void expect_controls_apart(const ui::Ui& ui, float left, float right,
                                  size_t least_controls) {
    std::vector<ui::Rect> controls;
    for (const ui::WidgetInfo& w : ui.widgets()) {
        if (!w.rect.is_positive() || w.rect.height() > 60) continue;
        EXPECT_GE(w.rect.min.x, left - 0.5f) << w.rect.min.x << "," << w.rect.min.y;
        EXPECT_LE(w.rect.max.x, right + 0.5f) << w.rect.max.x << "," << w.rect.min.y;
        controls.push_back(w.rect);
    }
    EXPECT_GE(controls.size(), least_controls);
    for (size_t i = 0; i < controls.size(); ++i) {
        for (size_t j = i + 1; j < controls.size(); ++j) {
            const ui::Rect& a = controls[i];
            const ui::Rect& b = controls[j];
            // A row that holds its own buttons (a friend and its remove
            // button) is one control in another, not one over another.
            const auto inside = [](const ui::Rect& in, const ui::Rect& out) {
                return in.min.x >= out.min.x && in.min.y >= out.min.y && in.max.x <= out.max.x &&
                       in.max.y <= out.max.y;
            };
            if (inside(a, b) || inside(b, a)) continue;
            const float ox = std::min(a.max.x, b.max.x) - std::max(a.min.x, b.min.x);
            const float oy = std::min(a.max.y, b.max.y) - std::max(a.min.y, b.min.y);
            EXPECT_FALSE(ox > 1 && oy > 1) << "(" << a.min.x << "," << a.min.y << ")-(" << a.max.x
                                           << "," << a.max.y << ") over (" << b.min.x << ","
                                           << b.min.y << ")-(" << b.max.x << "," << b.max.y << ")";
        }
    }
}

} // namespace ezu::testing_support
