// Per-server content from the service: the news, reviews and media of the
// server page and the card preview, their records, and one cache per kind
// keyed by instance id. Pages ask every frame; a fetch starts when the
// schedule says it is due (no entry yet, or the last one stored more than
// the kind's age ago, and none running), runs on a detached worker thread
// of its own, stores its outcome and wakes the frame. The GUI thread never
// waits for the network: the lock is held only for a lookup, a copy or a
// store. At most one fetch per kind and instance runs at a time; a worker
// that cannot start puts the entry back as it was, so a later frame retries.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/clock.h"
#include "core/result.h"
#include "core/wake.h"
#include "json/reader.h"

namespace ezu::ui {

struct NewsItem {
    int64_t id = 0;
    std::string title;
    std::string body;
    std::string image_url;
    bool pinned = false;
    int64_t created_at = 0;
    bool operator==(const NewsItem&) const = default;
};
EZU_JSON_RECORD(NewsItem, json::required("id", &NewsItem::id),
                json::required("title", &NewsItem::title), json::defaulted("body", &NewsItem::body),
                json::defaulted("image_url", &NewsItem::image_url),
                json::defaulted("pinned", &NewsItem::pinned),
                json::defaulted("created_at", &NewsItem::created_at));

struct ReviewItem {
    int64_t user_id = 0;
    std::string username;
    int64_t stars = 0;
    std::string review;
    int64_t created_at = 0;
    bool operator==(const ReviewItem&) const = default;
};
EZU_JSON_RECORD(ReviewItem, json::required("user_id", &ReviewItem::user_id),
                json::required("username", &ReviewItem::username),
                json::required("stars", &ReviewItem::stars),
                json::required("review", &ReviewItem::review),
                json::defaulted("created_at", &ReviewItem::created_at));

struct MediaItem {
    int64_t id = 0;
    std::string kind;
    std::string url;
    std::string caption;
    bool operator==(const MediaItem&) const = default;
};
EZU_JSON_RECORD(MediaItem, json::required("id", &MediaItem::id),
                json::required("kind", &MediaItem::kind), json::required("url", &MediaItem::url),
                json::defaulted("caption", &MediaItem::caption));

struct PreviewData {
    std::string tagline;
    std::string banner_url;
    std::string accent_color;
    std::vector<std::string> screenshots;
    int64_t updated_at = 0;
    bool operator==(const PreviewData&) const = default;
};
EZU_JSON_RECORD(PreviewData, json::defaulted("tagline", &PreviewData::tagline),
                json::defaulted("banner_url", &PreviewData::banner_url),
                json::defaulted("accent_color", &PreviewData::accent_color),
                json::defaulted("screenshots", &PreviewData::screenshots),
                json::defaulted("updated_at", &PreviewData::updated_at));

// One answer body read by the rules of the records; the error is the
// reader's text.
Result<std::vector<NewsItem>> read_news(std::string_view body);
Result<std::vector<ReviewItem>> read_reviews(std::string_view body);
Result<std::vector<MediaItem>> read_media(std::string_view body);
Result<PreviewData> read_preview(std::string_view body);

using SteadyTime = std::chrono::steady_clock::time_point;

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

// A shared handle: copies see the same map.
template <class Entry> class FetchCache {
public:
    FetchCache() : state_(std::make_shared<State>()) {}

    std::optional<Entry> get(std::string_view id) const {
        std::lock_guard lock(state_->mutex);
        auto it = state_->map.find(std::string(id));
        if (it == state_->map.end()) return std::nullopt;
        return it->second;
    }

    struct State {
        std::mutex mutex;
        std::unordered_map<std::string, Entry> map;
    };
    const std::shared_ptr<State>& state() const { return state_; }

private:
    std::shared_ptr<State> state_;
};

using NewsCache = FetchCache<FetchEntry<NewsItem>>;
using ReviewsCache = FetchCache<FetchEntry<ReviewItem>>;
using MediaCache = FetchCache<FetchEntry<MediaItem>>;
using PreviewCache = FetchCache<PreviewEntry>;

// Whether a fetch is due: no entry; or none running and the last one stored
// strictly more than `max_age` before `now` (a store later than `now` is
// not due).
bool fetch_due(std::optional<SteadyTime> fetched_at, bool in_flight, SteadyTime now,
               std::chrono::nanoseconds max_age);

inline constexpr std::chrono::seconds kNewsAge{300};
inline constexpr std::chrono::seconds kReviewsAge{180};
inline constexpr std::chrono::seconds kMediaAge{180};
inline constexpr std::chrono::seconds kPreviewAge{30};

// What every fetch needs besides its cache and id.
struct ContentSource {
    std::string backend_url;
    Wake repaint;
    Clock* clock = &system_clock();
    // Stands in for the thread start in tests of a start that fails.
    bool fail_thread_start = false;
};

// GUI thread, every frame a section draws: the entry (or none before the
// first fetch), starting the fetch when due. The age is the caller's.
std::optional<FetchEntry<NewsItem>> news_for(const NewsCache& cache, const ContentSource& src,
                                             std::string_view id,
                                             std::chrono::nanoseconds age = kNewsAge);
std::optional<FetchEntry<ReviewItem>> reviews_for(const ReviewsCache& cache,
                                                  const ContentSource& src, std::string_view id,
                                                  std::chrono::nanoseconds age = kReviewsAge);
std::optional<FetchEntry<MediaItem>> media_for(const MediaCache& cache, const ContentSource& src,
                                               std::string_view id,
                                               std::chrono::nanoseconds age = kMediaAge);
// The card preview: the cached record (empty before the first success),
// starting the preview fetch when due.
PreviewData preview_fetch_spawn(const PreviewCache& cache, const ContentSource& src,
                                std::string_view id);

} // namespace ezu::ui
