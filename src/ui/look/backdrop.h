// The pixel work behind the window backgrounds, free of any GUI state so it
// can be tested headless: the box blur every backdrop uses, the smoke
// backdrop's recipe, the custom picture's small copy, and the cover crop
// that fits a picture over a rectangle without distorting it.
#pragma once

#include <cstdint>
#include <span>

#include "ui/kit/image.h"

namespace ezu::ui {

inline constexpr int kBackdropWidth = 480;
inline constexpr int kBackdropHeight = 270;

// Blurs four-byte pixels in place: per pass a horizontal then a vertical
// sliding box of 2r + 1 elements, edges clamped, each byte divided with
// truncation. Nothing happens for an empty picture or r = 0.
void box_blur_rgba(std::span<uint8_t> pixels, int width, int height, int radius, int passes);

// The smoke backdrop before its blur: the built-in picture sampled down to
// 480 x 270 and darkened to 45 %, or plain #05070C without a picture.
RgbaImage smoke_backdrop_buffer(const RgbaImage* picture);

// The custom picture's copy for its blurred backdrop: scaled by
// min(480 / w, 1) with nearest sampling, at least 8 x 8.
RgbaImage custom_backdrop_copy(const RgbaImage& picture);

// Texture coordinates that crop a picture of aspect w/h to cover a
// rectangle of aspect rw/rh (a zero height counts as 1), cut equally on
// both sides.
struct CoverUv {
    float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
};
CoverUv cover_uv(float texture_w, float texture_h, float rect_w, float rect_h);

} // namespace ezu::ui
