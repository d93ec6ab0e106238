/*
 * Plays a video file as a backdrop by keeping one texture, that of the frame decoded last. The
 * constructor opens the file and starts the clock. update_backdrop then takes a finished decode
 * from the content view and, when the next one is due, posts a request into the wants; repaint_in
 * tells the caller how long to wait before drawing again. Serials keep a result from being
 * uploaded twice, and refused indexes are not requested again.
 */
#include "ui/shell/video_background.h"

#include <fmt/format.h>

#include "core/fs.h"
#include "core/siphash.h"
#include "ui/kit/color.h"
#include "ui/kit/image.h"
#include "ui/look/backdrop.h"

namespace ezu::ui {

VideoBackground::VideoBackground(std::string url, std::optional<uint64_t> expected_size,
                                 std::filesystem::path path, bool looping, Clock& clock)
    : url_(std::move(url)), expected_size_(expected_size), path_(std::move(path)),
      looping_(looping), clock_(&clock), started_(clock.now()) {
    (void)load_file();
}

// A missing file leaves no refusal mark, so one that appears later is opened on the next call.
bool VideoBackground::load_file() {
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(path_, ec);
    if (ec) return false;
    const auto mtime = std::filesystem::last_write_time(path_, ec);
    if (ec) return false;
    // The window calls this each frame while it has no frames: a file that
    // was refused is not read again until it is replaced.
    if (refused_file_ && *refused_file_ == std::pair(size, mtime)) return false;
    // Only the header is read here (on the GUI thread); frames are read
    // one at a time by the job that decodes them.
    auto file = FrameFileReader::open(path_, kMaxFrameFileBytes, expected_size_);
    if (!file || (*file)->file_size() < 9 || (*file)->table().frames.empty()) {
        refused_file_.emplace(size, mtime);
        return false;
    }
    refused_file_.reset();
    file_ = std::move(*file);
    // Refused indexes belong to the earlier contents of the file.
    refused_.clear();
    return has_frames();
}

// The index comes from the time elapsed since construction, so slow decoding skips frames instead
// of slowing the video.
uint64_t VideoBackground::current_index() const {
    const float t = std::chrono::duration<float>(clock_->now() - started_).count();
    return video_frame_index(t, frame_count(), looping_);
}

TextureHandle VideoBackground::update_backdrop(TextureRegistry& textures,
                                               const app::ContentView& content,
                                               app::ContentWants& wants, int width, int height) {
    if (!has_frames()) return nullptr;
    const auto now = clock_->now();
    if (const app::VideoFrameEntry* ready = content.video_frame(path_);
        ready && ready->serial != taken_serial_) {
        // Taken before the image is checked, so a failed decode is also handled once.
        taken_serial_ = ready->serial;
        if (ready->image) {
            const RgbaImage& pic = *ready->image;
            // Measured on the first decoded picture and then kept.
            if (!light_) light_ = light_level(pic);
            backdrop_texture_ = textures.upload(
                "ezu-bg-video-backdrop",
                ColorImage::from_rgba_unmultiplied(pic.width, pic.height, pic.pixels),
                Filter::Linear);
            backdrop_index_ = ready->index;
        } else {
            refused_.insert(ready->index);
        }
    }
    // One decode runs at a time for this path; the previous picture stays up meanwhile.
    if (content.video_frame_decoding(path_)) return backdrop_texture_;
    if (backdrop_texture_ && backdrop_updated_ && now - *backdrop_updated_ < kVideoBackdropPeriod)
        return backdrop_texture_;
    // Stamped even if no request follows; otherwise repaint_in would keep answering zero while the
    // index is unchanged or refused.
    backdrop_updated_ = now;
    const uint64_t index = current_index();
    if (refused_.contains(index) || (backdrop_texture_ && backdrop_index_ == index))
        return backdrop_texture_;
    VideoFrameRequest request;
    request.index = index;
    request.width = width;
    request.height = height;
    wants.video_frames.push_back({path_, file_, request});
    requested_index_ = index;
    return backdrop_texture_;
}

// No wait is given while a decode runs. With 30 ms gone of a 100 ms period it would answer 70 ms,
// and past the period zero, never a negative time.
std::optional<std::chrono::nanoseconds>
VideoBackground::repaint_in(const app::ContentView& content) const {
    if (!has_frames() || content.video_frame_decoding(path_)) return std::nullopt;
    if (!backdrop_updated_) return std::chrono::nanoseconds::zero();
    const auto since = clock_->now() - *backdrop_updated_;
    return std::max<std::chrono::nanoseconds>(std::chrono::nanoseconds::zero(),
                                              kVideoBackdropPeriod - since);
}

std::string instance_video_file_name(std::string_view url) {
    return fmt::format("bg_owner_{}.ezbg", text_name_hash(url));
}

} // namespace ezu::ui
