// Pictures in and out: PNG through libpng, JPEG (in only) through libjpeg.
// Decoding always yields 8-bit RGBA with straight (unmultiplied) alpha
// whatever the file holds (grey, palette, 16-bit, with or without alpha; JPEG
// grey or colour, baseline or progressive); the source's channel count is
// kept for callers that check it. Decoding works from memory and reads the
// picture's size from its header first: pictures larger than a cap are
// refused before any pixel memory is taken, so a hostile file cannot ask for
// gigabytes. A JPEG whose data ends early is refused rather than shown half
// grey; CMYK JPEGs are refused.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"

namespace ezu::ui {

struct RgbaImage {
    int width = 0;
    int height = 0;
    int source_channels = 4;     // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
    std::vector<uint8_t> pixels; // width * height * 4, row by row, top row first
};

// Pictures above this many pixels are refused (8192 x 8192).
inline constexpr uint64_t kMaxPicturePixels = 8192ull * 8192ull;

// Stricter caps for pictures from outside: a side above `max_side` or more
// than `max_pixels` pixels is refused from the header, before decoding.
struct PictureLimits {
    uint32_t max_side = 8192;
    uint64_t max_pixels = kMaxPicturePixels;
};

Result<RgbaImage> decode_png(std::span<const uint8_t> bytes);
Result<RgbaImage> decode_jpeg(std::span<const uint8_t> bytes);
// PNG or JPEG, told apart by their signatures.
Result<RgbaImage> decode_image(std::span<const uint8_t> bytes);
Result<RgbaImage> decode_image(std::span<const uint8_t> bytes, const PictureLimits& limits);

// 8-bit RGBA PNG of the given pixels (straight alpha).
Result<std::string> encode_png(const RgbaImage& image);

} // namespace ezu::ui
