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
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/fs.h"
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

// A frame file read frame by frame: only its header is read when it is
// opened (checked as parse_frame_file checks it, against the file's size),
// and each frame when it is decoded, so a video of tens of megabytes is not
// held in memory. The file stays open: a newer file renamed over it leaves
// the frames of this one as they were.
class FrameFileReader {
public:
    // An error when the file is missing, larger than `max_bytes`, of
    // another size than `expected_size` (when given), or its header is
    // unusable.
    static Result<std::shared_ptr<const FrameFileReader>>
    open(const std::filesystem::path& path, uint64_t max_bytes,
         std::optional<uint64_t> expected_size = std::nullopt);

    const FrameTable& table() const { return table_; }
    uint64_t file_size() const { return size_; }
    // The bytes of one frame. Safe from several threads at once.
    Result<std::string> read_frame(uint64_t index) const;

private:
    FrameFileReader(Fd fd, uint64_t size, FrameTable table)
        : fd_(std::move(fd)), size_(size), table_(std::move(table)) {}
    Fd fd_;
    uint64_t size_ = 0;
    FrameTable table_;
};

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
// The same, reading only that frame from the file.
Result<RgbaImage> decode_video_frame(const FrameFileReader& file, const VideoFrameRequest& request,
                                     const PictureLimits& limits);

} // namespace ezu
