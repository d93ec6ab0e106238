// The content slice: what the service publishes for the pages besides the
// instance list, and the pictures and videos the window shows.
//
// - Per server: news, reviews, media and the card preview, one cache per
//   kind keyed by instance id. A page hands in what it shows every frame
//   (`ContentWants`, through `intent::HandInContent`); a fetch starts when
//   the schedule says it is due (no entry yet, or the last one stored more
//   than the kind's age ago, and none running). At most one fetch per kind
//   and instance runs; a failure keeps the items of the last success.
// - Pictures from outside addresses, keyed by a text the page chooses: the
//   first want queues a key, at most four downloads run at once, each job
//   downloads under the outside-address rule (16 MiB body cap) and decodes
//   under the outside picture limits (sides, pixels, scans, CPU time),
//   scaled on the job to the size the window draws it at (never above the
//   texture limit), row by row, so a large picture never stands whole in
//   memory. A failed or empty picture is final for its key: nothing asks for
//   it again. The window uploads a ready picture and says so (`taken`), and
//   the slice lets go of its pixels; a picture the window lets go of before
//   its upload (`released`) is dropped too.
// - The custom background: fetched once per run. The job shows the cached
//   picture first, then asks the service with the name of what it shows.
//   The cache is the picture's bytes ("custom-bg-cache.bin") and the text
//   naming them ("custom-bg-cache.sha256": the ETag, else the SHA-256); the
//   name is removed before new bytes are written and written after them,
//   each atomically, so a name never stands beside bytes it does not name.
//   A 404 clears the picture and both files.
// - Video frame files: downloaded to a unique temporary beside their path
//   and renamed into place; at most one download per path runs, and a path
//   starts one at most every 20 s.
// - Video frames: the window asks for the frame it is to show next, at the
//   size it draws it; a job decodes, scales and blurs it. At most one frame
//   per video is decoding or waiting to be uploaded; the window takes it,
//   and a frame that cannot be decoded comes back as failed, so the window
//   skips it.
//
// Every fetch is a job of the core's set; answers arrive through the state
// update's "content" step. Pages read the const view.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "backend/content.h"
#include "core/job.h"
#include "image/frame_file.h"
#include "image/picture.h"
#include "model/content.h"

namespace ezu::app {

class AppCore;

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
    bool custom_background = false;

    bool empty() const {
        return content.empty() && pictures.empty() && taken.empty() && released.empty() &&
               videos.empty() && video_frames.empty() && !custom_background;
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

// The sizes that bound the content downloads.
struct ContentLimits {
    size_t picture_jobs = 4;
    size_t max_picture_bytes = size_t{16} << 20;
    PictureLimits picture_limits = kOutsidePictureLimits;
    // The largest side a texture may have; bigger pictures are scaled down.
    int texture_limit = 4096;
    uint64_t max_frame_file_bytes = uint64_t{64} << 20;
};

class ContentSlice {
public:
    const ContentView& view() const { return view_; }
    ContentLimits& limits() { return limits_; }

    // Applies the wants of a frame: starts the fetches that are due.
    void want(AppCore& core, ContentWants wants);
    // The state update's step: the answers of the fetches, and the queued
    // pictures started as others end.
    void update(AppCore& core);

private:
    template <class Item> struct ListFetch {
        std::string id;
        Job<std::vector<Item>> job;
        std::optional<FetchEntry<Item>> previous;
    };
    struct PreviewFetch {
        std::string id;
        Job<PreviewData> job;
        std::optional<PreviewEntry> previous;
    };
    struct PictureFetch {
        std::string key;
        Job<std::shared_ptr<const RgbaImage>> job;
    };
    struct VideoFetch {
        std::filesystem::path path;
        Job<VideoFile> job;
    };
    struct FrameDecode {
        std::filesystem::path path;
        uint64_t index = 0;
        Job<std::shared_ptr<const RgbaImage>> job;
    };
    struct CustomUpdate {
        std::shared_ptr<const CustomPictures> pictures;
        std::optional<std::string> name;
    };

    void want_content(AppCore& core, ContentKind kind, const std::string& id);
    void start_pictures(AppCore& core);
    void want_video(AppCore& core, VideoWant want);
    void want_video_frame(AppCore& core, VideoFrameWant want);
    void start_custom_background(AppCore& core);
    // The clients of the outside downloads for the service in use.
    void refresh_rule(AppCore& core);

    ContentView view_;
    ContentLimits limits_;
    std::vector<ListFetch<NewsItem>> news_;
    std::vector<ListFetch<ReviewItem>> reviews_;
    std::vector<ListFetch<MediaItem>> media_;
    std::vector<PreviewFetch> previews_;
    std::deque<PictureWant> picture_queue_;
    std::vector<PictureFetch> picture_jobs_;
    std::vector<VideoFetch> video_jobs_;
    std::vector<FrameDecode> frame_jobs_;
    bool custom_started_ = false;
    std::optional<Stream<CustomUpdate>> custom_;
    std::string rule_origin_;
    std::shared_ptr<const http::AddressRule> rule_;
    std::shared_ptr<const http::Client> pictures_client_;
    std::shared_ptr<const http::Client> background_client_;
    std::shared_ptr<const http::Client> video_client_;
};

// ---- The job bodies, for their tests ------------------------------------------

// The custom background's cache beside the data folder.
std::filesystem::path custom_background_cache(const std::filesystem::path& data);
std::filesystem::path custom_background_name_file(const std::filesystem::path& data);

// The pictures of a file's bytes: decoded under `limits`, scaled to
// `texture_limit`, with the backdrop copy blurred (radius 6, two passes).
Result<CustomPictures> decode_custom_background(std::string_view bytes,
                                                const PictureLimits& limits = kOutsidePictureLimits,
                                                int texture_limit = 4096);

// What the custom background's job does: sends the cached picture with its
// name (when there is one), then the service's answer: new pictures, or
// none when the service has none. Cache failures are logged.
struct CustomBackgroundStep {
    std::shared_ptr<const CustomPictures> pictures;
    std::optional<std::string> name;
};
void run_custom_background(const http::Client& client, const http::AddressRule* rule,
                           std::string_view base, const std::filesystem::path& data,
                           const std::function<void(CustomBackgroundStep)>& send,
                           std::stop_token stop = {});

// A video download: fetched by the rules of backend/content.h and, when its
// frame table holds at least one frame, written atomically over `path`
// (0644).
Result<VideoFile> download_frame_file(const http::Client& client, const http::AddressRule* rule,
                                      const VideoWant& want, uint64_t max_bytes,
                                      std::stop_token stop = {});

// The address a content URL given by the service stands for, under the
// outside-address rule of the service origin (backend/address_rule.h).
Result<std::string> resolve_outside_address(std::string_view service_origin, std::string_view url);
// Whether an absolute URL names the service origin itself (scheme, host and
// port).
bool on_service_origin(std::string_view service_origin, std::string_view url);

// Downloads and decodes one picture for the window, at the size it is
// drawn at (natural: its own size), within the texture limit.
Result<std::shared_ptr<const RgbaImage>>
load_picture(const http::Client& client, const http::AddressRule* rule, std::string_view url,
             const ContentLimits& limits, std::stop_token stop = {}, DrawSize size = {});

} // namespace ezu::app
