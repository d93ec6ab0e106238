// Plane geometry of the window toolkit: rectangles in points (window
// coordinates, y grows downward), per-corner radii and anchors. Plain values,
// no state.
#pragma once

#include <algorithm>

// The toolkit's vector operators (+, -, * on ImVec2); the build defines
// IMGUI_DEFINE_MATH_OPERATORS for every user of the kit.
#include <imgui.h>
#include <imgui_internal.h>

namespace ezu::ui {

struct Rect {
    ImVec2 min{0, 0};
    ImVec2 max{0, 0};

    static Rect from_min_size(ImVec2 min, ImVec2 size) { return {min, min + size}; }
    static Rect from_center_size(ImVec2 c, ImVec2 size) {
        return {c - size * 0.5f, c + size * 0.5f};
    }

    float width() const { return max.x - min.x; }
    float height() const { return max.y - min.y; }
    ImVec2 size() const { return {width(), height()}; }
    ImVec2 center() const { return {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f}; }
    bool is_positive() const { return max.x > min.x && max.y > min.y; }

    // Half-open: a point on the right or bottom edge is outside, so two areas
    // that touch never both contain it.
    bool contains(ImVec2 p) const {
        return p.x >= min.x && p.y >= min.y && p.x < max.x && p.y < max.y;
    }

    Rect expand(float d) const { return {{min.x - d, min.y - d}, {max.x + d, max.y + d}}; }
    Rect shrink(float d) const { return expand(-d); }
    Rect intersect(const Rect& o) const {
        return {{std::max(min.x, o.min.x), std::max(min.y, o.min.y)},
                {std::min(max.x, o.max.x), std::min(max.y, o.max.y)}};
    }
    Rect translate(ImVec2 d) const { return {min + d, max + d}; }
    bool operator==(const Rect& o) const {
        return min.x == o.min.x && min.y == o.min.y && max.x == o.max.x && max.y == o.max.y;
    }
};

// Corner radii of a rounded rectangle: north-west, north-east, south-west,
// south-east (the order the painters of the pages use).
struct Radii {
    float nw = 0, ne = 0, sw = 0, se = 0;

    static Radii same(float r) { return {r, r, r, r}; }
    Radii grow(float d) const { return {nw + d, ne + d, sw + d, se + d}; }
    // Shrinks every radius by d, none below 0.
    Radii shrink(float d) const {
        return {std::max(nw - d, 0.f), std::max(ne - d, 0.f), std::max(sw - d, 0.f),
                std::max(se - d, 0.f)};
    }
    bool operator==(const Radii&) const = default;
};

enum class Align { Min, Center, Max };

// Which point of a box is placed at a given position: LeftTop puts the box's
// top-left corner there, RightCenter the middle of its right edge, and so on.
struct Align2 {
    Align x = Align::Min;
    Align y = Align::Min;

    static constexpr Align2 left_top() { return {Align::Min, Align::Min}; }
    static constexpr Align2 center_center() { return {Align::Center, Align::Center}; }
    static constexpr Align2 right_center() { return {Align::Max, Align::Center}; }
    static constexpr Align2 left_center() { return {Align::Min, Align::Center}; }

    // The rectangle of the given size anchored at pos.
    Rect anchor(ImVec2 pos, ImVec2 size) const {
        auto place = [](Align a, float p, float s) {
            return a == Align::Min ? p : a == Align::Center ? p - s * 0.5f : p - s;
        };
        ImVec2 min{place(x, pos.x, size.x), place(y, pos.y, size.y)};
        return Rect::from_min_size(min, size);
    }
};

} // namespace ezu::ui
