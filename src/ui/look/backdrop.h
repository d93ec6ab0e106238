// The pixel work behind the window backgrounds, free of any GUI state so it
// can be tested headless: the smoke backdrop's recipe and the cover crop
// that fits a picture over a rectangle without distorting it. The box blur
// and the custom picture's small copy are the image library's (ui/kit/image.h).
#pragma once

#include <cstdint>
#include <span>

#include "ui/kit/image.h"

namespace ezu::ui {

inline constexpr int kBackdropWidth = 480;
inline constexpr int kBackdropHeight = 270;

// The smoke backdrop before its blur: the built-in picture sampled down to
// 480 x 270 and darkened to 45 %, or plain #05070C without a picture.
RgbaImage smoke_backdrop_buffer(const RgbaImage* picture);

// Texture coordinates that crop a picture of aspect w/h to cover a
// rectangle of aspect rw/rh (a zero height counts as 1), cut equally on
// both sides.
struct CoverUv {
    float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
};
CoverUv cover_uv(float texture_w, float texture_h, float rect_w, float rect_h);

} // namespace ezu::ui
