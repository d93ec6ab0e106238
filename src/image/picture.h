// Pictures in and out: PNG through libpng, JPEG (in only) through libjpeg.
// Decoding always yields 8-bit RGBA with straight (unmultiplied) alpha
// whatever the file holds (grey, palette, 16-bit, with or without alpha; JPEG
// grey or colour, baseline or progressive); the source's channel count is
// kept for callers that check it. Decoding works from memory and reads the
// picture's size from its header first: pictures larger than a cap are
// refused before any pixel memory is taken, so a hostile file cannot ask for
// gigabytes. The work is bounded too: a JPEG with more scans than the limit
// (a progressive file may repeat its scans until one picture costs minutes
// of CPU) or one whose decoding passes its CPU-time budget is refused
// mid-way. A JPEG whose data ends early is refused rather than shown half
// grey; CMYK JPEGs are refused.
//
// The library stands below the window, so that pictures decode on a job of
// the application and the window only uploads them.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"

namespace ezu {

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
// The work caps hold for every picture: a JPEG with more than `max_scans`
// scans, or whose decoding takes more than `cpu_budget` of the decoding
// thread's CPU time, is refused.
struct PictureLimits {
    uint32_t max_side = 8192;
    uint64_t max_pixels = kMaxPicturePixels;
    int max_scans = 100;
    std::chrono::milliseconds cpu_budget{5000};
};

// The caps of every picture from outside (remote pictures, the custom
// background, video frames).
inline constexpr PictureLimits kOutsidePictureLimits{8192, 40'000'000};

Result<RgbaImage> decode_png(std::span<const uint8_t> bytes);
Result<RgbaImage> decode_jpeg(std::span<const uint8_t> bytes);
// PNG or JPEG, told apart by their signatures.
Result<RgbaImage> decode_image(std::span<const uint8_t> bytes);
Result<RgbaImage> decode_image(std::span<const uint8_t> bytes, const PictureLimits& limits);

// The size a picture is drawn at, in pixels; zero sides: its own size.
struct DrawSize {
    int width = 0;
    int height = 0;
    bool natural() const { return width <= 0 || height <= 0; }
};

// The size a `width` x `height` picture is decoded at to be drawn at `drawn`:
// scaled down to cover the drawn size (never up), then further where that
// would take more than twice the drawn pixels (a picture of another shape
// than its place); never a side above `max_side`. A natural draw size keeps
// the picture's own size within `max_side`.
DrawSize decoded_size(int width, int height, DrawSize drawn, int max_side);

// The bytes a picture decoded for `drawn` takes at most (4 per pixel);
// 0 for a natural size, which only the picture knows.
size_t decoded_bytes_cap(DrawSize drawn);

// PNG or JPEG decoded straight to decoded_size(..., drawn, max_side) with
// the box filter of downscale_to: rows are folded into the smaller picture
// as they are decoded (a JPEG is first reduced by the decoder itself where
// it can), so a large picture never stands whole in memory. The limits hold
// as for decode_image.
Result<RgbaImage> decode_image_to(std::span<const uint8_t> bytes, const PictureLimits& limits,
                                  DrawSize drawn, int max_side);

// The picture scaled down (box filter) so that neither side exceeds
// `max_side`; smaller pictures are returned unchanged.
RgbaImage downscale_to_fit(RgbaImage image, int max_side);

// The picture scaled down (box filter) to exactly width x height; a
// picture no larger on either side is returned unchanged.
RgbaImage downscale_to(RgbaImage image, int width, int height);

// Blurs four-byte pixels in place: per pass a horizontal then a vertical
// sliding box of 2r + 1 elements, edges clamped, each byte divided with
// truncation. Nothing happens for an empty picture or r = 0.
void box_blur_rgba(std::span<uint8_t> pixels, int width, int height, int radius, int passes);

// The custom picture's copy for its blurred backdrop: scaled by
// min(480 / w, 1) with nearest sampling, at least 8 x 8.
RgbaImage custom_backdrop_copy(const RgbaImage& picture);

// 8-bit RGBA PNG of the given pixels (straight alpha).
Result<std::string> encode_png(const RgbaImage& image);

} // namespace ezu
