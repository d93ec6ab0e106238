// What the window reads of the content slice and hands in: the news,
// reviews, media and previews per server, the pictures from outside
// addresses, the custom background, and the video files and frames.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "image/frame_file.h"
#include "image/picture.h"
#include "model/content.h"

namespace ezu::app {

using SteadyTime = std::chrono::steady_clock::time_point;

// What a video download that arrived whole came to.
enum class VideoFile {
    Stored,
    // Its frame table is bad or empty: nothing was written, and fetching
    // the same address again would only bring the same bytes.
    Unplayable,
};

// An entry of the news, reviews or media cache.
template <class Item> struct FetchEntry {
    std::vector<Item> items; // of the last success; kept through failures
    std::optional<std::string> error;
    SteadyTime fetched_at{};
    bool in_flight = false;
};

struct PreviewEntry {
    PreviewData data;
    SteadyTime fetched_at{};
    bool in_flight = false;
};

// Whether a fetch is due: no entry; or none running and the last one stored
// strictly more than `max_age` before `now` (a store later than `now` is
// not due).
bool fetch_due(std::optional<SteadyTime> fetched_at, bool in_flight, SteadyTime now,
               std::chrono::nanoseconds max_age);

inline constexpr std::chrono::seconds kNewsAge{300};
inline constexpr std::chrono::seconds kReviewsAge{180};
inline constexpr std::chrono::seconds kMediaAge{180};
inline constexpr std::chrono::seconds kPreviewAge{30};
// The pause between two downloads of one video path.
inline constexpr std::chrono::seconds kVideoRetryPause{20};

enum class PictureState { Absent, Loading, Ready, Taken, Failed };

struct PictureEntry {
    PictureState state = PictureState::Loading;
    // While Ready: the decoded picture, straight alpha.
    std::shared_ptr<const RgbaImage> image;
};

// The custom background's decoded picture and its blurred backdrop copy.
struct CustomPictures {
    RgbaImage full;
    RgbaImage backdrop;
};

struct CustomBackgroundView {
    // None: no custom picture (not there yet, or the service has none).
    std::shared_ptr<const CustomPictures> pictures;
    // The name of the bytes shown (ETag or SHA-256).
    std::optional<std::string> name;
    // Counts every change, so the window knows when to upload again.
    uint64_t version = 0;
};

struct PictureWant {
    std::string url;
    std::string key;
    // The size the window draws it at: the job decodes it to that (see
    // image/picture.h's decoded_size); natural: its own size.
    DrawSize size;
};

struct VideoWant {
    std::string url;
    std::optional<uint64_t> expected_size;
    std::filesystem::path path;
};

// A frame of a loaded video file, decoded for the size it is drawn at.
struct VideoFrameWant {
    std::filesystem::path path;
    std::shared_ptr<const FrameFileReader> file;
    VideoFrameRequest request;
};

// The last frame decoded for a video path.
struct VideoFrameEntry {
    uint64_t index = 0;
    // None: the frame could not be decoded.
    std::shared_ptr<const RgbaImage> image;
    // Counts every frame decoded for the path, so the window uploads each once.
    uint64_t serial = 0;
};

// What the window showed in one frame and asks the slice for.
struct ContentWants {
    std::vector<std::pair<ContentKind, std::string>> content;
    std::vector<PictureWant> pictures;
    // Ready pictures the window has uploaded.
    std::vector<std::string> taken;
    // Pictures the window let go of, uploaded or still waiting for their
    // upload (their pixels go): a later want fetches them again.
    std::vector<std::string> released;
    std::vector<VideoWant> videos;
    std::vector<VideoFrameWant> video_frames;
    // The custom background is drawn from now on (its fetch starts unless
    // it runs), or no longer drawn (its pictures go).
    bool custom_background = false;
    bool custom_background_released = false;

    bool empty() const {
        return content.empty() && pictures.empty() && taken.empty() && released.empty() &&
               videos.empty() && video_frames.empty() && !custom_background &&
               !custom_background_released;
    }
    void append(ContentWants other);
};

struct ContentView {
    std::map<std::string, FetchEntry<NewsItem>, std::less<>> news;
    std::map<std::string, FetchEntry<ReviewItem>, std::less<>> reviews;
    std::map<std::string, FetchEntry<MediaItem>, std::less<>> media;
    std::map<std::string, PreviewEntry, std::less<>> previews;
    std::map<std::string, PictureEntry, std::less<>> pictures;
    CustomBackgroundView custom_background;
    std::set<std::filesystem::path> videos_downloading;
    // When each video path last started a download.
    std::map<std::filesystem::path, SteadyTime> video_attempts;
    // Paths whose download arrived unplayable: not fetched again in this
    // run (a new address is a new path).
    std::set<std::filesystem::path> videos_unplayable;
    std::map<std::filesystem::path, VideoFrameEntry> video_frames;
    std::set<std::filesystem::path> video_frames_decoding;

    // None before the first want.
    const FetchEntry<NewsItem>* news_of(std::string_view id) const;
    const FetchEntry<ReviewItem>* reviews_of(std::string_view id) const;
    const FetchEntry<MediaItem>* media_of(std::string_view id) const;
    // The last good preview (empty before the first).
    PreviewData preview_of(std::string_view id) const;
    PictureState picture_state(std::string_view key) const;
    // Whether a want of the kind for the instance would start a fetch now.
    bool due(ContentKind kind, std::string_view id, SteadyTime now) const;
    // Pictures queued or downloading.
    size_t pictures_pending() const;
    bool video_downloading(const std::filesystem::path& path) const {
        return videos_downloading.contains(path);
    }
    const VideoFrameEntry* video_frame(const std::filesystem::path& path) const {
        auto it = video_frames.find(path);
        return it == video_frames.end() ? nullptr : &it->second;
    }
    bool video_frame_decoding(const std::filesystem::path& path) const {
        return video_frames_decoding.contains(path);
    }
    // Whether a want of the video would start its download now.
    bool video_due(const std::filesystem::path& path, SteadyTime now) const;
};

} // namespace ezu::app
