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
// - The custom background: fetched only while the window draws it (the
//   "custom" preset with nothing in front of it), once each time it comes
//   into sight; when it leaves the screen the job stops and its decoded
//   pictures go (`custom_background_released`). The job shows the cached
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

#include "app/view/content.h"
#include "backend/content.h"
#include "core/job_slot.h"
#include "image/frame_file.h"
#include "image/picture.h"
#include "model/content.h"

namespace ezu::app {

class AppCore;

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
    void release_custom_background();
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
    StreamSlot<CustomUpdate> custom_;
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
