// A looping video background played from an EZBG frame file in the data
// folder: "EZBG", a 32-bit frame count N, N 32-bit frame sizes, then the
// frames back to back, each a PNG or JPEG picture (all little-endian). The
// header is checked in 64-bit arithmetic: a size table or frames reaching
// past the end of the file make it unusable, never an out-of-bounds read.
// A missing or invalid file is downloaded by the application's content
// slice (app/content.h), which runs at most one download per path and
// starts one at most every 20 s. The GUI thread decodes only the frame it
// shows, and the blurred copy at most every 300 ms; frames decode under the
// outside picture limits, and a frame refused once is never decoded again.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/content.h"
#include "core/clock.h"
#include "core/result.h"
#include "ui/kit/image.h"
#include "ui/kit/textures.h"

namespace ezu::ui {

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

class VideoBackground {
public:
    VideoBackground(std::string url, std::optional<uint64_t> expected_size,
                    std::filesystem::path path, bool looping, Clock& clock = system_clock());

    // Loads the file when it has the expected size (or, with none, 9 bytes
    // to 64 MiB) and a usable header; true when there is at least one frame.
    bool load_file();
    bool has_frames() const { return !table_.frames.empty(); }
    size_t frame_count() const { return table_.frames.size(); }
    uint64_t current_index() const;

    // The download the slice is asked for while the file is missing.
    app::VideoWant download_want() const { return {url_, expected_size_, path_}; }

    std::optional<RgbaImage> decode_frame(uint64_t index) const;
    // Keeps "ezu-bg-video" on the current frame.
    void update_texture(TextureRegistry& textures);
    // The blurred current frame ("ezu-bg-video-backdrop"), redone at most
    // every 300 ms.
    TextureHandle update_backdrop(TextureRegistry& textures);
    TextureHandle frame_texture() const { return frame_texture_; }

    const std::filesystem::path& path() const { return path_; }

private:
    std::string url_;
    std::optional<uint64_t> expected_size_;
    std::filesystem::path path_;
    bool looping_;
    Clock* clock_;
    std::chrono::steady_clock::time_point started_;
    std::shared_ptr<const std::string> data_;
    FrameTable table_;
    TextureHandle frame_texture_;
    std::optional<uint64_t> frame_index_;
    TextureHandle backdrop_texture_;
    std::optional<uint64_t> backdrop_index_;
    std::optional<std::chrono::steady_clock::time_point> backdrop_updated_;
    // Frames the decoder refused: never tried again.
    mutable std::set<uint64_t> refused_frames_;
};

// The file name of an instance's video: "bg_owner_{hash}.ezbg".
std::string instance_video_file_name(std::string_view url);

} // namespace ezu::ui
