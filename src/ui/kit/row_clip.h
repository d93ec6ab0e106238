// Long lists drawn row by row inside a clipped area (a scroll area, say):
// only the rows that meet the visible band are drawn; every other row only
// moves the layout down by its height. A row's height is the one it had
// when it was last drawn, else the caller's estimate, so rows of a fixed
// height cost nothing to pass over and rows that wrap are measured once they
// are seen. The heights are kept per list id for the list's length and
// width; a list of any length then costs a frame its visible rows and one
// addition per row.
//
// GUI thread only.
#pragma once

#include <cstddef>
#include <vector>

#include "ui/kit/id.h"
#include "ui/kit/ui.h"

namespace ezu::ui {

// The vertical extent of what the current ImGui window draws into (its
// current clip rectangle).
struct Band {
    float top = 0;
    float bottom = 0;
};
Band visible_band();

// Heights of a list's rows as last drawn; negative: not drawn yet.
struct RowHeights {
    size_t count = 0;
    float width = -1;
    std::vector<float> heights;
};

// Goes over `count` rows top-down from `y`. Row i lies at y with the height
// it had when last drawn, or estimate(i); when that band meets `band`,
// draw(i, y) draws it and returns the y after it, else skip(h) is told the
// height passed over (to move a layout cursor; the returned y moves by it
// anyway). Returns the y after the last row.
template <class Draw, class Estimate, class Skip>
float clipped_rows(Ui& ui, Id id, size_t count, float width, float y, Band band, Draw&& draw,
                   Estimate&& estimate, Skip&& skip) {
    RowHeights* kept = ui.temp().get<RowHeights>(id);
    if (!kept || kept->count != count || kept->width != width) {
        ui.temp().insert(id, RowHeights{count, width, std::vector<float>(count, -1.0f)});
        kept = ui.temp().get<RowHeights>(id);
    }
    float skipped = 0;
    for (size_t i = 0; i < count; ++i) {
        float& h = kept->heights[i];
        const float guess = h >= 0 ? h : float(estimate(i));
        if (y + guess < band.top || y > band.bottom) {
            y += guess;
            skipped += guess;
            continue;
        }
        if (skipped > 0) {
            skip(skipped);
            skipped = 0;
        }
        const float after = float(draw(i, y));
        h = after - y;
        y = after;
    }
    if (skipped > 0) skip(skipped);
    return y;
}

} // namespace ezu::ui
