// A looping video background played from an EZBG frame file in the data
// folder (image/frame_file.h). A missing or invalid file is downloaded by
// the application's content slice (app/content.h), which runs at most one
// download per path and starts one at most every 20 s.
//
// The GUI thread never decodes: the blurred frame on screen is renewed at
// most every 300 ms by asking the slice for the current frame at the size
// the window draws it; a job decodes, scales and blurs it, and the window
// only uploads the result. Between renewals the video asks for no frame at
// all, and while a frame decodes the job's answer wakes the window. A
// frame that cannot be decoded is skipped and never asked for again.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "app/view/content.h"
#include "core/clock.h"
#include "image/frame_file.h"
#include "ui/kit/textures.h"

namespace ezu::ui {

// How often the blurred frame is renewed.
inline constexpr std::chrono::milliseconds kVideoBackdropPeriod{300};

class VideoBackground {
public:
    VideoBackground(std::string url, std::optional<uint64_t> expected_size,
                    std::filesystem::path path, bool looping, Clock& clock = system_clock());

    // Loads the file when it has the expected size (or, with none, 9 bytes
    // to 64 MiB) and a usable header; true when there is at least one frame.
    // A file refused once is not read again until its size or time changes.
    bool load_file();
    bool has_frames() const { return file_ && !file_->table().frames.empty(); }
    size_t frame_count() const { return file_ ? file_->table().frames.size() : 0; }
    uint64_t current_index() const;

    // The download the slice is asked for while the file is missing.
    app::VideoWant download_want() const { return {url_, expected_size_, path_}; }

    // The blurred current frame ("ezu-bg-video-backdrop"): uploads a frame
    // the slice has decoded, and when a renewal is due asks `wants` for the
    // current frame at `width` x `height` pixels.
    TextureHandle update_backdrop(TextureRegistry& textures, const app::ContentView& content,
                                  app::ContentWants& wants, int width, int height);
    TextureHandle backdrop_texture() const { return backdrop_texture_; }
    // When the window should draw again for the video: none while a frame
    // decodes (its answer wakes the window) or without frames.
    std::optional<std::chrono::nanoseconds> repaint_in(const app::ContentView& content) const;
    // Whether the frame last asked for is on screen (none decoding).
    bool shows_current(const app::ContentView& content) const {
        return backdrop_texture_ && backdrop_index_ == requested_index_ &&
               !content.video_frame_decoding(path_);
    }
    // How light the video is (ui/look/backdrop.h's light_level), measured
    // on the first frame decoded; none before it.
    std::optional<float> light() const { return light_; }
    // Frames the decoder refused: skipped from then on.
    const std::set<uint64_t>& refused_frames() const { return refused_; }

    const std::filesystem::path& path() const { return path_; }

private:
    std::string url_;
    std::optional<uint64_t> expected_size_;
    std::filesystem::path path_;
    bool looping_;
    Clock* clock_;
    std::chrono::steady_clock::time_point started_;
    std::shared_ptr<const FrameFileReader> file_;
    TextureHandle backdrop_texture_;
    std::optional<uint64_t> backdrop_index_;
    std::optional<uint64_t> requested_index_;
    std::optional<std::chrono::steady_clock::time_point> backdrop_updated_;
    // The slice's serial of the last frame taken.
    uint64_t taken_serial_ = 0;
    std::set<uint64_t> refused_;
    std::optional<float> light_;
    // The size and modification time of the file last refused whole.
    std::optional<std::pair<uint64_t, std::filesystem::file_time_type>> refused_file_;
};

// The file name of an instance's video: "bg_owner_{hash}.ezbg".
std::string instance_video_file_name(std::string_view url);

} // namespace ezu::ui
