// The readability check of drawn text and icons. While it is armed for a
// frame, every text the painter draws (and every icon a widget reports)
// leaves a mark in its draw list just before it; when the renderer reaches
// the mark it reads back the pixels already in the framebuffer under the
// mark's rectangle, which are exactly what the text will lie on. After the
// frame the marks are judged against the usual readability bar: 4.5:1 for
// text under 18 px, 3:1 for larger text and for icons.
//
// A rectangle's figure is the contrast that nine in ten of the pixels behind
// it reach, so that a thin rule or a neighbour's edge running under a label
// does not decide it, while a bright half of a picture does.
//
// Only a window with a real renderer runs the marks; a headless frame arms
// the check and gets no results.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "ui/kit/color.h"
#include "ui/kit/geometry.h"

namespace ezu::ui {

// The contrast ratio of two opaque colours (1 to 21), from their relative
// luminances: (L1 + 0.05) / (L2 + 0.05) with L1 the lighter.
double contrast_ratio(Color32 a, Color32 b);
// What a premultiplied colour looks like over an opaque one.
Color32 over(Color32 top, Color32 below);

struct ContrastResult {
    std::string text; // the text, or "icon NAME"
    float size = 0;   // font size; 0 for icons
    Rect rect;
    Color32 color;     // as given to the painter (premultiplied)
    Color32 behind;    // the mean of the pixels behind the rectangle
    double ratio = 0;  // the contrast nine in ten of the pixels reach
    double needed = 0; // 4.5 or 3
    bool measured = false;
    bool passes() const { return !measured || ratio + 1e-9 >= needed; }
};

// Arms the check for the next frame drawn (GUI thread).
void contrast_arm();
bool contrast_armed();
// Marks a text or an icon about to be drawn into the list; nothing when the
// check is not armed, the colour is all but transparent or the rectangle
// is clipped away.
void contrast_mark(ImDrawList* list, const Rect& rect, const Rect& clip, Color32 color, float size,
                   std::string_view what);
// After the frame was rendered: the marks of the armed frame, measured, and
// the check disarmed. Empty when nothing was armed.
std::vector<ContrastResult> contrast_take();

} // namespace ezu::ui
