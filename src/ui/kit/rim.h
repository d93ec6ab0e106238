// The rim of a control (a text field's edge): drawn on whole pixels, a whole
// number of them wide, so that it shows at its colour instead of smeared at
// half strength over two pixels, and marked for the readability check
// (contrast.h) under "rim NAME", judged as an icon is (3:1).
#pragma once

#include <string_view>

#include "ui/kit/color.h"
#include "ui/kit/geometry.h"
#include "ui/kit/look.h"
#include "ui/kit/painter.h"

namespace ezu::ui {

// A text field's edge at rest and hovered (focused: the active widgets'
// outline): light enough to be seen on the field's dark fill, also where a
// bright picture shows through it. The widgets' dark outline vanished on the
// glass.
inline constexpr Stroke kFieldRim{1.0f, Color32::rgb(140, 146, 150)};
inline constexpr Stroke kFieldRimHovered{1.0f, Color32::rgb(176, 182, 186)};

// The rim inside r, its middle half its width inside r's edge (snapped to
// whole pixels).
void paint_rim(const Painter& p, const Rect& r, const Radii& radii, const Stroke& stroke,
               std::string_view name);

} // namespace ezu::ui
