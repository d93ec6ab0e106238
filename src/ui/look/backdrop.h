// The pixel work behind the window backgrounds, free of any GUI state so it
// can be tested headless: the smoke backdrop's recipe and the cover crop
// that fits a picture over a rectangle without distorting it, and the veil
// a bright picture needs under text. The box blur
// and the custom picture's small copy are the image library's (ui/kit/image.h).
#pragma once

#include <cstddef>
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

// How light a picture's light parts are: the grey level (0..255, from the
// pixels' luma) that nine in ten of its pixels stay at or under. 0 for an
// empty picture. With `max_samples`, a big picture is read on an even
// stride of at most that many pixels, which tells its light as well.
float light_level(const RgbaImage& picture, size_t max_samples = 0);

// The alpha (0..255) of a black veil that brings a picture of that light
// level down to `target`, never less than `at_least`: a dark picture keeps
// the veil it was given, a bright one gets as much more as readable text
// over it needs.
uint8_t veil_alpha_for(float light_level, float target, uint8_t at_least);

} // namespace ezu::ui
