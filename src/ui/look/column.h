// A page body laid out as one column from `left` to `right`, `y` going down
// as rows are taken.
#pragma once

#include <algorithm>

#include <imgui.h>

#include "ui/kit/geometry.h"
#include "ui/kit/painter.h"
#include "ui/kit/ui.h"

namespace ezu {

struct Column {
    ui::Ui& gui;
    ui::Painter p;
    float left;
    float right;
    float y;

    float width() const { return std::max(right - left, 0.0f); }
    ui::Rect take(float h) {
        const ui::Rect r{{left, y}, {right, y + h}};
        y += h;
        return r;
    }
    // Puts the layout cursor where the next widget that lays itself out
    // goes.
    void place(float x) const { ImGui::SetCursorScreenPos({x, y}); }
};

} // namespace ezu
