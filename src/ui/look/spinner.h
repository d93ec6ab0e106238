// The loading spinner of the server page's sections: eight dots turning
// clockwise at 4.5 radians per second on the GUI clock, the brightest in
// front. While shown it keeps the window repainting, so nothing else needs to
// wake the window while a section loads.
#pragma once

#include "ui/kit/color.h"
#include "ui/kit/painter.h"
#include "ui/kit/ui.h"

namespace ezu {

// 24 points of space, then the full available width by 30 points with the
// dots in its middle in #3DDC5A x opacity.
void loading_spinner(ui::Ui& ui, float opacity);

// The eight dots around center at the GUI time `time_s` (seconds): radius 1.8
// at distance 9, the colour's red, green and blue at alphas 40, 65, ... 215
// (the colour's own alpha is not used).
void paint_spinner_dots(const ui::Painter& painter, ImVec2 center, ui::Color32 color,
                        double time_s);

} // namespace ezu
