/*
 * Fetches content for an instance over HTTP in the background while the caller gets a copy of what
 * the cache holds. A getter looks up the entry, decides whether a fetch is due and marks it in
 * flight, all under one lock, then starts a worker after releasing it. The worker downloads and
 * parses unlocked and locks again to store the outcome. The news, reviews and media lists share
 * templates driven by a spec and a reader, while the preview has its own path because its entry
 * holds no error. Each mark must be cleared by the worker or by the revert, or that entry would
 * never become due again.
 */
#include "ui/catalogue/content.h"

#include <fmt/format.h>

#include "backend/http.h"
#include "core/worker.h"
#include "model/paths.h"

namespace ezu::ui {

namespace {

constexpr size_t kMaxAnswerBytes = size_t{4} << 20;

// Reduces the reader's error to its display text, so callers need to handle just a value or a
// string.
template <class T> Result<T> read_answer(std::string_view body) {
    auto r = json::read_document<T>(body);
    if (!r) return fail(r.error().display());
    return std::move(*r);
}

// Both strings are runtime format patterns, so the compiler does not check them: thread_name may
// use one argument and path two, in the order given. A pattern that asks for more makes fmt throw
// when the fetch starts or runs.
struct KindSpec {
    const char* thread_name; // {} = instance id
    const char* path;        // {} = base, then id
    std::optional<std::chrono::milliseconds> connect_timeout;
    std::chrono::milliseconds timeout;
    bool user_agent;
};

constexpr KindSpec kNews{"news-fetch-{}", "{}/api/launcher/instances/{}/news", std::nullopt,
                         std::chrono::milliseconds(10000), false};
constexpr KindSpec kReviews{"ezu-reviews-{}", "{}/api/launcher/instances/{}/reviews?limit=20",
                            std::chrono::milliseconds(8000), std::chrono::milliseconds(15000),
                            true};
constexpr KindSpec kMedia{"ezu-media-{}", "{}/api/launcher/instances/{}/media",
                          std::chrono::milliseconds(8000), std::chrono::milliseconds(15000), true};
constexpr KindSpec kPreview{"preview-fetch-{}", "{}/api/launcher/instances/{}/preview",
                            std::nullopt, std::chrono::milliseconds(10000), false};

// The answer body of one fetch, or the failure text the list kinds store.
struct Fetched {
    // Set exactly when the fetch succeeded; otherwise error holds the reason.
    std::optional<std::string> body;
    std::string error;
    // True when no HTTP client could be built, in which case the workers skip the repaint.
    bool client_failed = false;
};

// Blocks on the network, so it runs on the worker threads with no cache lock held.
Fetched fetch_body(const KindSpec& spec, const std::string& backend_url, const std::string& id) {
    std::string_view base = http::trim_trailing_slashes(backend_url);
    // The id is the service's, taken as one path segment whatever it holds.
    std::string url = fmt::format(fmt::runtime(spec.path), base, http::path_segment(id));
    http::ClientSettings settings;
    settings.connect_timeout = spec.connect_timeout;
    settings.timeout = spec.timeout;
    if (spec.user_agent) settings.user_agent = std::string(http::kUserAgent);
    auto client = http::Client::build(settings);
    if (!client) return {std::nullopt, http::client_init_error(client.error()).message(), true};
    auto response = client->send(http::Request::get(url));
    if (!response) return {std::nullopt, response.error().display(), false};
    // The body of an unsuccessful answer is not read; a 404, for example, becomes "HTTP 404".
    if (!response->success()) return {std::nullopt, fmt::format("HTTP {}", response->status())};
    auto body = response->read_all(kMaxAnswerBytes);
    if (!body) return {std::nullopt, fmt::format("bad JSON: {}", body.error().display())};
    return {std::move(*body), {}};
}

template <class Item> using Reader = Result<std::vector<Item>> (*)(std::string_view);

// Runs on the detached worker. The source, id and cache handle are its own copies, and the handle
// shares ownership of the map, so the final store works even if the caller's objects are gone.
template <class Item>
void list_fetch(const KindSpec& spec, Reader<Item> read, ContentSource src, std::string id,
                FetchCache<FetchEntry<Item>> cache) {
    Fetched f = fetch_body(spec, src.backend_url, id);
    std::optional<std::vector<Item>> items;
    std::string error = f.error;
    if (f.body) {
        if (auto r = read(*f.body))
            items = std::move(*r);
        else
            error = "bad JSON: error decoding response body";
    }
    {
        // Timed after the download, so the age counts from the end of the fetch: news started at 0
        // s and stored at 4 s is due again just after 304 s.
        const SteadyTime now = src.clock->now();
        std::lock_guard lock(cache.state()->mutex);
        auto& e = cache.state()->map[id];
        if (items) {
            e.items = std::move(*items);
            e.error.reset();
        } else {
            // The items are left alone, so a page can go on showing the last good list beside the
            // error.
            e.error = error;
        }
        // A failure is stamped too, so a service that is down is asked again after the age has
        // passed and not on the next frame.
        e.fetched_at = now;
        e.in_flight = false;
    }
    // Called after the lock is released, so a frame it wakes does not have to wait for this
    // thread.
    if (!f.client_failed) src.repaint();
}

// Starts the worker, or puts the entry back as it was before the start.
template <class Entry>
void start_or_revert(const ContentSource& src, const FetchCache<Entry>& cache,
                     const std::string& id, const KindSpec& spec, std::optional<Entry> previous,
                     std::function<void()> body) {
    // The caller must have released the cache lock by now, since the revert below takes the same
    // non-recursive mutex.
    Result<WorkerHandle> started =
        src.fail_thread_start
            ? Result<WorkerHandle>(fail("thread start refused"))
            : spawn_worker(fmt::format(fmt::runtime(spec.thread_name), instance_name_part(id)),
                           std::move(body));
    if (started) {
        started->detach();
        return;
    }
    // The previous entry was copied before the mark, so it is not in flight and still has its old
    // time. Restoring it, or erasing an entry that did not exist, makes the fetch due again on the
    // next call.
    std::lock_guard lock(cache.state()->mutex);
    if (previous)
        cache.state()->map[id] = std::move(*previous);
    else
        cache.state()->map.erase(id);
}

template <class Item>
std::optional<FetchEntry<Item>>
list_for(const KindSpec& spec, Reader<Item> read, const FetchCache<FetchEntry<Item>>& cache,
         const ContentSource& src, std::string_view id_view, std::chrono::nanoseconds age) {
    const SteadyTime now = src.clock->now();
    std::string id(id_view);
    std::optional<FetchEntry<Item>> previous;
    FetchEntry<Item> fresh;
    {
        // The check and the mark share one locked section; with the lock dropped between them, two
        // callers could both find the fetch due and start it twice.
        std::lock_guard lock(cache.state()->mutex);
        auto& map = cache.state()->map;
        auto it = map.find(id);
        if (it != map.end()) previous = it->second;
        if (!fetch_due(previous ? std::optional(previous->fetched_at) : std::nullopt,
                       previous && previous->in_flight, now, age))
            return previous;
        // The old items and error carry over, so the page does not go blank during a refresh.
        if (previous) fresh = *previous;
        fresh.fetched_at = now;
        fresh.in_flight = true;
        map[id] = fresh;
    }
    // Everything is captured by value because the worker can outlive this call.
    start_or_revert<FetchEntry<Item>>(src, cache, id, spec, previous, [spec, read, src, id, cache] {
        list_fetch<Item>(spec, read, src, id, cache);
    });
    // This is the local copy, which needs no second lock; a result the worker has already stored
    // is seen on the next call.
    return fresh;
}

} // namespace

Result<std::vector<NewsItem>> read_news(std::string_view body) {
    return read_answer<std::vector<NewsItem>>(body);
}
Result<std::vector<ReviewItem>> read_reviews(std::string_view body) {
    return read_answer<std::vector<ReviewItem>>(body);
}
Result<std::vector<MediaItem>> read_media(std::string_view body) {
    return read_answer<std::vector<MediaItem>>(body);
}
Result<PreviewData> read_preview(std::string_view body) {
    return read_answer<PreviewData>(body);
}

bool fetch_due(std::optional<SteadyTime> fetched_at, bool in_flight, SteadyTime now,
               std::chrono::nanoseconds max_age) {
    if (!fetched_at) return true;
    if (in_flight) return false;
    // The getters read the clock before they take the lock, so a worker may have stamped the entry
    // slightly later than now.
    if (*fetched_at > now) return false;
    // With an age of 30 s, an entry exactly 30 s old is still fresh and one a nanosecond older is
    // due.
    return now - *fetched_at > max_age;
}

std::optional<FetchEntry<NewsItem>> news_for(const NewsCache& cache, const ContentSource& src,
                                             std::string_view id, std::chrono::nanoseconds age) {
    return list_for<NewsItem>(kNews, &read_news, cache, src, id, age);
}
std::optional<FetchEntry<ReviewItem>> reviews_for(const ReviewsCache& cache,
                                                  const ContentSource& src, std::string_view id,
                                                  std::chrono::nanoseconds age) {
    return list_for<ReviewItem>(kReviews, &read_reviews, cache, src, id, age);
}
std::optional<FetchEntry<MediaItem>> media_for(const MediaCache& cache, const ContentSource& src,
                                               std::string_view id, std::chrono::nanoseconds age) {
    return list_for<MediaItem>(kMedia, &read_media, cache, src, id, age);
}

// Follows the same steps as list_for, but returns the bare record: a default one before the first
// success, else the last good one, also while a refresh runs.
PreviewData preview_fetch_spawn(const PreviewCache& cache, const ContentSource& src,
                                std::string_view id_view) {
    const SteadyTime now = src.clock->now();
    std::string id(id_view);
    std::optional<PreviewEntry> previous;
    PreviewData result;
    {
        std::lock_guard lock(cache.state()->mutex);
        auto& map = cache.state()->map;
        auto it = map.find(id);
        if (it != map.end()) previous = it->second;
        if (previous) result = previous->data;
        if (!fetch_due(previous ? std::optional(previous->fetched_at) : std::nullopt,
                       previous && previous->in_flight, now, kPreviewAge))
            return result;
        map[id] = PreviewEntry{result, now, true};
    }
    start_or_revert<PreviewEntry>(src, cache, id, kPreview, previous, [src, id, cache] {
        Fetched f = fetch_body(kPreview, src.backend_url, id);
        std::optional<PreviewData> data;
        if (f.body) {
            // A failed download or parse leaves data empty, so the stored record stays as it was
            // and the reason is dropped.
            if (auto r = read_preview(*f.body)) data = std::move(*r);
        }
        {
            const SteadyTime stored = src.clock->now();
            std::lock_guard lock(cache.state()->mutex);
            auto& e = cache.state()->map[id];
            if (data) e.data = std::move(*data);
            // Set on failure as well, which spaces retries by kPreviewAge.
            e.fetched_at = stored;
            e.in_flight = false;
        }
        if (!f.client_failed) src.repaint();
    });
    return result;
}

} // namespace ezu::ui
