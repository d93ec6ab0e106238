// The readability check of drawn text and icons, measured on the pixels the
// renderer actually drew rather than on the colour asked for: small glyphs
// are antialiased and never reach that colour. While the check is armed for
// a frame, every text the painter draws (and every icon a widget reports)
// is bracketed in its draw list by two marks: at the first the renderer
// reads back the pixels under the text's rectangle, at the second the same
// pixels with the text drawn; the pixels that changed are the text's ink.
// When the renderer has drawn the whole list, the rectangle is read a third
// time, so that whatever the list laid over the text later (a veil over a
// disabled button) counts, while a later layer (a dialog over the page)
// does not. The marks are judged against the usual readability bar, 3:1
// for text of 18 px and more and for icons, and a little above it for
// smaller text: 4.7:1, since this measure reads small antialiased glyphs a
// few per cent higher than other honest measures of the same pixels do
// (about 0.95 of it at 10 to 12 px), and such text must reach 4.5:1 on any
// of them.
//
// A rectangle's figure sets the luminance its most extreme ink pixel
// reaches (the core of the strongest stroke) against the ground
// around the glyphs that nine in ten of the other pixels of the box reach,
// so that a thin rule or a neighbour's edge running under a label does not
// decide it, while a bright half of a picture does. A text that changed no
// pixel at all measures 1:1.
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

// The bar for text under 18 px, and for larger text and icons.
inline constexpr double kSmallTextNeeded = 4.7;
inline constexpr double kLargeTextNeeded = 3.0;

struct ContrastResult {
    std::string text; // the text, or "icon NAME"
    float size = 0;   // font size; 0 for icons
    Rect rect;
    Color32 color;     // as given to the painter (premultiplied)
    Color32 behind;    // the mean of the pixels behind the rectangle
    Color32 drawn;     // the extreme ink pixel the figure was taken from
    double ratio = 0;  // drawn ink against the ground nine in ten pixels reach
    double needed = 0; // kSmallTextNeeded or kLargeTextNeeded
    bool measured = false;
    bool passes() const { return !measured || ratio + 1e-9 >= needed; }
};

// Arms the check for the next frame drawn (GUI thread).
void contrast_arm();
bool contrast_armed();
// Marks a text or an icon about to be drawn into the list; nothing (false)
// when the check is not armed, the colour is all but transparent or the
// rectangle is clipped away. When it marked, the caller draws the text and
// then calls contrast_drawn on the same list.
bool contrast_mark(ImDrawList* list, const Rect& rect, const Rect& clip, Color32 color, float size,
                   std::string_view what);
// Closes the last mark: the text or icon it named has been drawn.
void contrast_drawn(ImDrawList* list);
// The renderer has drawn the whole list: its marks are judged on the pixels
// it left (GUI thread, framebuffer still bound).
void contrast_list_drawn(const ImDrawList* list);
// After the frame was rendered: the marks of the armed frame, measured, and
// the check disarmed. Empty when nothing was armed.
std::vector<ContrastResult> contrast_take();

} // namespace ezu::ui
