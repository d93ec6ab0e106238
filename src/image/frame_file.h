// The EZBG frame file of a video background: "EZBG", a 32-bit frame count
// N, N 32-bit frame sizes, then the frames back to back, each a PNG or JPEG
// picture (all little-endian). The header is checked in 64-bit arithmetic:
// a size table or frames reaching past the end of the file make it
// unusable, never an out-of-bounds read.
//
// A frame is decoded for the size it is drawn at: scaled down to cover that
// size before it is blurred, so a frame of any size costs about what the
// window's own size costs. This runs on a job, never on the GUI thread.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/result.h"
#include "image/picture.h"

namespace ezu {

inline constexpr uint64_t kMaxFrameFileBytes = uint64_t{64} << 20;

struct FrameTable {
    // (offset from the end of the header, size) of each frame.
    std::vector<std::pair<uint64_t, uint32_t>> frames;
    uint64_t header_len = 0;
};

// Reads the header of a whole frame file; an error when the magic is wrong
// or the table or any frame reaches past the end.
Result<FrameTable> parse_frame_file(std::span<const uint8_t> file);

// The frame shown `elapsed` seconds in at 60 frames a second.
uint64_t video_frame_index(float elapsed_seconds, uint64_t frame_count, bool looping);

// The size a picture of w x h is scaled to so that it still covers a
// target of tw x th: never larger than the picture, aspect kept.
std::pair<int, int> cover_size(int w, int h, int tw, int th);

struct VideoFrameRequest {
    uint64_t index = 0;
    int width = 0; // the size drawn, in pixels; 0: the frame's own
    int height = 0;
    // The blur at the frame's own size (scaled with the frame).
    int blur_radius = 20;
    int blur_passes = 2;
};

// One frame of a parsed file, decoded under `limits`, scaled to cover the
// size drawn and blurred.
Result<RgbaImage> decode_video_frame(std::span<const uint8_t> file, const FrameTable& table,
                                     const VideoFrameRequest& request, const PictureLimits& limits);

} // namespace ezu
