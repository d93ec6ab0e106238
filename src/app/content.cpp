/*
 * Keeps what the screen shows from the service in one view: news, review and media lists,
 * previews, pictures, background videos with their decoded frames, and the custom background. A
 * frame hands in its wants; the slice drops those already held, running or too recent, marks the
 * rest in the view and starts a job for each, with pictures passing through a queue first. A later
 * update takes finished answers without waiting and writes them into the view. The jobs work on
 * copies and shared pointers, so the view is changed outside them, by the wants and the update.
 * The job bodies at the end fetch, decode and, for videos and the custom background, store files.
 */
#include "app/content.h"

#include <fmt/format.h>

#include "app/core.h"
#include "backend/clients.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "model/paths.h"

namespace ezu::app {

namespace {

// Cap on the read of the small file that holds the cached background's name.
constexpr size_t kMaxNameBytes = 4096;

// The pointer goes into the map itself, so it is good only while that entry stays there; null
// means the id is unknown.
template <class Map> auto* find_in(const Map& map, std::string_view id) {
    auto it = map.find(id);
    return it == map.end() ? nullptr : &it->second;
}

void log_custom(std::string_view text) {
    log_line("", fmt::format("custom-bg {}", text));
}

// The answer of a job, or none while it runs; a job that ended without
// one (its thread never started) reads as `closed`.
template <class T> std::optional<Result<T>> answer_of(Job<T>& job, bool& closed) {
    auto got = job.rx.try_recv();
    if (std::holds_alternative<ChannelEmpty>(got)) return std::nullopt;
    if (std::holds_alternative<ChannelClosed>(got)) {
        closed = true;
        // Callers that ignore `closed` still see an ordinary failure with this text. The lists and
        // previews look at `closed`, because there a job that never ran must not count as a fetch.
        return Result<T>(fail("no answer"));
    }
    return std::move(std::get<Result<T>>(got));
}

// Goes through the running fetches of one list kind and drops each one that has ended, writing its
// result into the map on the way. The predicate does the work, so a fetch leaves `fetches` in the
// same step that clears its mark in the view.
template <class Item, class Map, class Fetches>
void take_lists(AppCore& core, Map& map, Fetches& fetches) {
    std::erase_if(fetches, [&](auto& f) {
        bool closed = false;
        auto answer = answer_of(f.job, closed);
        if (!answer) return false;
        if (closed) {
            // Nothing ran: the entry goes back as it was, so a later frame
            // asks again.
            if (f.previous)
                map[f.id] = std::move(*f.previous);
            else
                map.erase(f.id);
            return true;
        }
        auto& e = map[f.id];
        if (*answer) {
            e.items = std::move(**answer);
            e.error.reset();
        } else {
            // The items of an earlier fetch stay beside the error, so a failed refresh does not
            // empty a list that is already shown.
            e.error = answer->error().message();
        }
        // The age counts from the answer, not from the request, and a failure counts too: a
        // service that is down is asked again after the full age, not on the next frame.
        e.fetched_at = core.clock.now();
        e.in_flight = false;
        return true;
    });
}

} // namespace

// Joins the wants of two parts of a frame, keeping their order. Duplicates are left in, since the
// slice drops repeats when it handles them.
void ContentWants::append(ContentWants other) {
    for (auto& c : other.content)
        content.push_back(std::move(c));
    for (auto& p : other.pictures)
        pictures.push_back(std::move(p));
    for (auto& t : other.taken)
        taken.push_back(std::move(t));
    for (auto& r : other.released)
        released.push_back(std::move(r));
    for (auto& v : other.videos)
        videos.push_back(std::move(v));
    for (auto& f : other.video_frames)
        video_frames.push_back(std::move(f));
    // The later of the two says what is drawn.
    if (other.custom_background || other.custom_background_released) {
        // Both flags are taken together. If the first part released the background and the second
        // wants it, the result is wanted and not released; copying one flag alone would leave both
        // set. When the second says neither, the first part's word stands.
        custom_background = other.custom_background;
        custom_background_released = other.custom_background_released;
    }
}

// Something never fetched is due, and something under way is not. The age must be exceeded, not
// just reached: with a maximum of 60 seconds and a fetch at second 100, second 160 is not yet due
// and second 161 is.
bool fetch_due(std::optional<SteadyTime> fetched_at, bool in_flight, SteadyTime now,
               std::chrono::nanoseconds max_age) {
    if (!fetched_at) return true;
    if (in_flight) return false;
    if (*fetched_at > now) return false;
    return now - *fetched_at > max_age;
}

const FetchEntry<NewsItem>* ContentView::news_of(std::string_view id) const {
    return find_in(news, id);
}
const FetchEntry<ReviewItem>* ContentView::reviews_of(std::string_view id) const {
    return find_in(reviews, id);
}
const FetchEntry<MediaItem>* ContentView::media_of(std::string_view id) const {
    return find_in(media, id);
}
// Returns a copy, so the caller may keep it across updates; an unknown id gives empty data, the
// same as a preview that has not arrived.
PreviewData ContentView::preview_of(std::string_view id) const {
    const PreviewEntry* e = find_in(previews, id);
    return e ? e->data : PreviewData{};
}
// Asks the same question that the slice asks before it starts a job, with the same age for each
// kind, so a caller can tell beforehand whether a want would start anything. A missing entry
// counts as never fetched.
bool ContentView::due(ContentKind kind, std::string_view id, SteadyTime now) const {
    auto check = [&](const auto* e, std::chrono::nanoseconds age) {
        return fetch_due(e ? std::optional(e->fetched_at) : std::nullopt, e && e->in_flight, now,
                         age);
    };
    switch (kind) {
    case ContentKind::News:
        return check(news_of(id), kNewsAge);
    case ContentKind::Reviews:
        return check(reviews_of(id), kReviewsAge);
    case ContentKind::Media:
        return check(media_of(id), kMediaAge);
    case ContentKind::Preview:
        return check(find_in(previews, id), kPreviewAge);
    }
    return false;
}

PictureState ContentView::picture_state(std::string_view key) const {
    const PictureEntry* e = find_in(pictures, key);
    return e ? e->state : PictureState::Absent;
}
// The pause runs from the start of the last attempt, since that is when the time is recorded, and
// ends exactly at its length. The disk is not looked at here, so whether the file is already
// stored plays no part in the answer.
bool ContentView::video_due(const std::filesystem::path& path, SteadyTime now) const {
    if (videos_downloading.contains(path) || videos_unplayable.contains(path)) return false;
    auto it = video_attempts.find(path);
    return it == video_attempts.end() || now - it->second >= kVideoRetryPause;
}

size_t ContentView::pictures_pending() const {
    size_t n = 0;
    for (const auto& [key, e] : pictures)
        if (e.state == PictureState::Loading) ++n;
    return n;
}

// ---- Wants ------------------------------------------------------------------

void ContentSlice::want(AppCore& core, ContentWants wants) {
    for (const auto& [kind, id] : wants.content)
        want_content(core, kind, id);
    // The steps run in the order taken, released, wanted. A key that is released and wanted in the
    // same batch is therefore erased first and then loaded afresh.
    for (auto& key : wants.taken) {
        auto it = view_.pictures.find(key);
        // The view lets go of its reference to the pixels but keeps the entry, so a further want
        // for the key does not load the picture again.
        if (it != view_.pictures.end() && it->second.state == PictureState::Ready)
            it->second = PictureEntry{PictureState::Taken, nullptr};
    }
    for (auto& key : wants.released) {
        auto it = view_.pictures.find(key);
        // A loading entry is kept because its job will still write an answer under this key, and
        // without the entry a new want would start a second job. A failed one is kept so that
        // releasing it does not lead to another try.
        if (it != view_.pictures.end() &&
            (it->second.state == PictureState::Taken || it->second.state == PictureState::Ready))
            view_.pictures.erase(it);
    }
    for (auto& p : wants.pictures) {
        // An entry in whatever state blocks the want, so the same key can be asked for on every
        // frame and is queued once.
        if (view_.pictures.contains(p.key)) continue;
        view_.pictures.emplace(p.key, PictureEntry{});
        picture_queue_.push_back(std::move(p));
    }
    start_pictures(core);
    for (auto& v : wants.videos)
        want_video(core, std::move(v));
    for (auto& f : wants.video_frames)
        want_video_frame(core, std::move(f));
    // The release comes before the start, so when both flags are set the old job is stopped and a
    // new one begins.
    if (wants.custom_background_released) release_custom_background();
    if (wants.custom_background && !custom_started_) start_custom_background(core);
}

void ContentSlice::release_custom_background() {
    // A picture no longer drawn holds no memory: the job stops, its pictures
    // go, and showing it again reads the cache and asks the service anew.
    custom_.stop();
    custom_started_ = false;
    auto& c = view_.custom_background;
    // The version moves only when something was there to drop; repeated releases do not make it
    // look as if the background had changed.
    if (c.pictures || c.name) {
        c.pictures.reset();
        c.name.reset();
        ++c.version;
    }
}

// Starts a fetch for one id unless its entry is fresh or already being fetched. The base address
// and client are copied out of the core, because the job runs on its own thread while the
// configuration may change.
void ContentSlice::want_content(AppCore& core, ContentKind kind, const std::string& id) {
    const SteadyTime now = core.clock.now();
    const std::string base = core.config.backend_url;
    const auto client = core.client(&ServiceClients::content);
    auto list = [&](auto& map, auto& fetches, std::chrono::nanoseconds age, auto fetch,
                    const char* name) {
        // A full copy of the entry before it is marked. If the job never runs, the update puts
        // this back, with its old fetch time, and the fetch is due again.
        std::optional<std::decay_t<decltype(map.begin()->second)>> previous;
        if (auto it = map.find(id); it != map.end()) previous = it->second;
        if (!fetch_due(previous ? std::optional(previous->fetched_at) : std::nullopt,
                       previous && previous->in_flight, now, age))
            return;
        // Marked before the job starts, so the same want on the next frame is refused. The items
        // are left alone and stay readable during the refresh.
        auto& e = map[id];
        e.fetched_at = now;
        e.in_flight = true;
        using Items = decltype(e.items);
        auto job = core.jobs.run<Items>(fmt::format("{}-{}", name, instance_name_part(id)),
                                        [client, base, id, fetch](std::stop_token stop) {
                                            return fetch(*client, base, id, std::move(stop));
                                        });
        fetches.push_back({id, std::move(job), std::move(previous)});
    };
    switch (kind) {
    case ContentKind::News:
        list(view_.news, news_, kNewsAge, &fetch_news, "ezu-news");
        break;
    case ContentKind::Reviews:
        list(view_.reviews, reviews_, kReviewsAge, &fetch_reviews, "ezu-reviews");
        break;
    case ContentKind::Media:
        list(view_.media, media_, kMediaAge, &fetch_media, "ezu-media");
        break;
    // Follows the same steps as the lists, written out because a preview entry holds one `data`
    // value in place of items and an error.
    case ContentKind::Preview: {
        std::optional<PreviewEntry> previous;
        if (auto it = view_.previews.find(id); it != view_.previews.end()) previous = it->second;
        if (!fetch_due(previous ? std::optional(previous->fetched_at) : std::nullopt,
                       previous && previous->in_flight, now, kPreviewAge))
            return;
        auto& e = view_.previews[id];
        e.fetched_at = now;
        e.in_flight = true;
        auto job =
            core.jobs.run<PreviewData>(fmt::format("ezu-preview-{}", instance_name_part(id)),
                                       [client, base, id](std::stop_token stop) {
                                           return fetch_preview(*client, base, id, std::move(stop));
                                       });
        previews_.push_back({id, std::move(job), std::move(previous)});
        break;
    }
    }
}

// Builds the address rule and the three clients bound to it, once for each service origin. The
// origin can change after the start, when the endpoint race has picked, so every path that uses
// these clients calls this first. Jobs already running hold their own references to the earlier
// rule and client and finish with those.
void ContentSlice::refresh_rule(AppCore& core) {
    if (rule_ && rule_origin_ == core.config.backend_url) return;
    rule_origin_ = core.config.backend_url;
    rule_ = std::make_shared<http::AddressRule>(rule_origin_);
    // Copies over the family's connections that follow the rule on every
    // connection, redirects included.
    auto following = [&](const http::Client& family) {
        auto client = family.with_settings(family.settings());
        // A copy that cannot be made becomes a broken client carrying the error, not a null
        // pointer, because the jobs dereference the client without a check.
        auto made = std::make_shared<http::Client>(
            client ? std::move(*client) : http::Client::broken(std::move(client.error())));
        // Has to happen before the client is shared as const, after which it can no longer be set.
        made->follow_outside_rule(rule_);
        return std::shared_ptr<const http::Client>(std::move(made));
    };
    pictures_client_ = following(core.clients->pictures);
    background_client_ = following(core.clients->background);
    video_client_ = following(core.clients->video);
}

// Fills the free job slots from the front of the queue. With a limit of 4 and 10 pictures wanted,
// 4 start and 6 wait; the update calls this again after it has removed finished jobs, so each one
// that ends lets the next begin.
void ContentSlice::start_pictures(AppCore& core) {
    while (!picture_queue_.empty() && picture_jobs_.size() < limits_.picture_jobs) {
        refresh_rule(core);
        PictureWant next = std::move(picture_queue_.front());
        picture_queue_.pop_front();
        auto job = core.jobs.run<std::shared_ptr<const RgbaImage>>(
            "ezu-picture", [client = pictures_client_, rule = rule_, url = next.url,
                            limits = limits_, size = next.size](std::stop_token stop) {
                return load_picture(*client, rule.get(), url, limits, std::move(stop), size);
            });
        picture_jobs_.push_back({std::move(next.key), std::move(job)});
    }
}

void ContentSlice::want_video(AppCore& core, VideoWant want) {
    const SteadyTime now = core.clock.now();
    if (!view_.video_due(want.path, now)) return;
    refresh_rule(core);
    // Recorded at the start, so a download that fails at once still waits out the retry pause.
    view_.video_attempts[want.path] = now;
    view_.videos_downloading.insert(want.path);
    // Copied first because `want` moves into the job, while the update needs the path to clear the
    // downloading mark.
    const std::filesystem::path path = want.path;
    auto job = core.jobs.run<VideoFile>(
        "ezu-bg-video", [client = video_client_, rule = rule_, want = std::move(want),
                         max = limits_.max_frame_file_bytes](std::stop_token stop) {
            return download_frame_file(*client, rule.get(), want, max, std::move(stop));
        });
    video_jobs_.push_back({path, std::move(job)});
}

void ContentSlice::want_video_frame(AppCore& core, VideoFrameWant want) {
    // One frame ahead at most: a want while one decodes waits for the next.
    if (!want.file || view_.video_frame_decoding(want.path)) return;
    // Set until the update takes the frame; this is what holds decoding to one frame per path.
    view_.video_frames_decoding.insert(want.path);
    // The path and index are copied out before `want` is moved into the job, so the answer can be
    // matched to its video and frame.
    const std::filesystem::path path = want.path;
    const uint64_t index = want.request.index;
    auto job = core.jobs.run<std::shared_ptr<const RgbaImage>>(
        "ezu-bg-frame",
        [want = std::move(want), limits = limits_.picture_limits](
            std::stop_token) -> Result<std::shared_ptr<const RgbaImage>> {
            auto pic = TRY(decode_video_frame(*want.file, want.request, limits));
            return std::make_shared<const RgbaImage>(std::move(pic));
        });
    frame_jobs_.push_back({path, index, std::move(job)});
}

void ContentSlice::start_custom_background(AppCore& core) {
    // Stays set after the job has ended, so a background wanted on every frame is fetched once.
    // Releasing it clears the flag.
    custom_started_ = true;
    refresh_rule(core);
    custom_.start(core.jobs.stream<CustomUpdate>(
        "ezu-custom-bg-fetch",
        [client = background_client_, rule = rule_, base = core.config.backend_url,
         data = core.data](StreamSender<CustomUpdate> tx, std::stop_token stop) {
            // Each step is passed on as it comes, so the cached picture can reach the view while
            // the request is still running. The sender may be captured by reference because this
            // call returns before the job body does.
            run_custom_background(
                *client, rule.get(), base, data,
                [&tx](CustomBackgroundStep step) {
                    (void)tx.send(CustomUpdate{std::move(step.pictures), std::move(step.name)});
                },
                std::move(stop));
        }));
}

// ---- Answers ----------------------------------------------------------------

void ContentSlice::update(AppCore& core) {
    // Nothing here waits: a job without an answer is left for a later update.
    take_lists<NewsItem>(core, view_.news, news_);
    take_lists<ReviewItem>(core, view_.reviews, reviews_);
    take_lists<MediaItem>(core, view_.media, media_);
    std::erase_if(previews_, [&](PreviewFetch& f) {
        bool closed = false;
        auto answer = answer_of(f.job, closed);
        if (!answer) return false;
        if (closed) {
            if (f.previous)
                view_.previews[f.id] = std::move(*f.previous);
            else
                view_.previews.erase(f.id);
            return true;
        }
        auto& e = view_.previews[f.id];
        // A failed preview keeps its earlier data and records no error, but its fetch time still
        // moves on, so the next try waits for the preview age.
        if (*answer) e.data = std::move(**answer);
        e.fetched_at = core.clock.now();
        e.in_flight = false;
        return true;
    });
    std::erase_if(picture_jobs_, [&](PictureFetch& f) {
        // `closed` is not looked at for pictures: a job that never ran is logged and marked failed
        // like a failed download.
        bool closed = false;
        auto answer = answer_of(f.job, closed);
        if (!answer) return false;
        auto& e = view_.pictures[f.key];
        if (*answer) {
            e = PictureEntry{PictureState::Ready, std::move(**answer)};
        } else {
            log_line("", fmt::format("remote-image {}: {}", f.key, answer->error().to_string()));
            // Final for its key: nothing loops on a picture that failed.
            e = PictureEntry{PictureState::Failed, nullptr};
        }
        return true;
    });
    // Runs after the finished jobs are gone from the list; any earlier and their slots would still
    // count as taken until the next update.
    start_pictures(core);
    std::erase_if(video_jobs_, [&](VideoFetch& f) {
        bool closed = false;
        auto answer = answer_of(f.job, closed);
        if (!answer) return false;
        // A failed download leaves no lasting mark, so the video is due again once the pause since
        // its start has passed. An unplayable file is remembered and is not asked for again.
        if (!*answer) {
            log_line(
                "", fmt::format("bg-video {}: {}", path_text(f.path), answer->error().to_string()));
        } else if (**answer == VideoFile::Unplayable) {
            log_line("", fmt::format("bg-video {}: no playable frame table; not fetched again",
                                     path_text(f.path)));
            view_.videos_unplayable.insert(f.path);
        }
        view_.videos_downloading.erase(f.path);
        return true;
    });
    std::erase_if(frame_jobs_, [&](FrameDecode& f) {
        bool closed = false;
        auto answer = answer_of(f.job, closed);
        if (!answer) return false;
        VideoFrameEntry& e = view_.video_frames[f.path];
        e.index = f.index;
        // A failed decode gives a null image, yet the index and serial are still set, so a reader
        // can tell that this frame was tried and gave nothing.
        e.image = *answer ? std::move(**answer) : nullptr;
        ++e.serial;
        if (!*answer)
            log_line(
                "", fmt::format("bg-video {}: {}", path_text(f.path), answer->error().to_string()));
        view_.video_frames_decoding.erase(f.path);
        return true;
    });
    // Takes every step that has arrived. If the cached and the fetched picture came between two
    // updates, the later one stays and the version rises by two.
    while (auto update = custom_.next()) {
        auto& c = view_.custom_background;
        c.pictures = std::move(update->pictures);
        c.name = std::move(update->name);
        ++c.version;
    }
}

// ---- Job bodies ---------------------------------------------------------------

std::filesystem::path custom_background_cache(const std::filesystem::path& data) {
    return data / "custom-bg-cache.bin";
}
std::filesystem::path custom_background_name_file(const std::filesystem::path& data) {
    return data / "custom-bg-cache.sha256";
}

// Gives the picture to draw and its blurred backdrop, both made in the job so that the drawing
// thread does none of this work.
Result<CustomPictures> decode_custom_background(std::string_view bytes, const PictureLimits& limits,
                                                int texture_limit) {
    auto span = std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    auto rgba = decode_image(span, limits);
    if (!rgba) return fail(fmt::format("decode: {}", rgba.error().to_string()));
    CustomPictures out;
    // Reduced first, so the backdrop is copied from the smaller picture. The blur then changes
    // only that copy, and `full` stays sharp.
    out.full = downscale_to_fit(std::move(*rgba), texture_limit);
    out.backdrop = custom_backdrop_copy(out.full);
    box_blur_rgba(out.backdrop.pixels, out.backdrop.width, out.backdrop.height, 6, 2);
    return out;
}

// Sends at most two steps: the cached picture if it decodes, then what the service answers. A
// failed fetch or an unchanged answer sends nothing more, so the cached picture stays; a
// background that is gone sends an empty step, which clears it.
void run_custom_background(const http::Client& client, const http::AddressRule* rule,
                           std::string_view base, const std::filesystem::path& data,
                           const std::function<void(CustomBackgroundStep)>& send,
                           std::stop_token stop) {
    const auto cache = custom_background_cache(data);
    const auto name_file = custom_background_name_file(data);
    // The cached picture first, so it shows while the service answers.
    std::optional<std::string> shown;
    bool on_screen = false;
    // An empty cache file counts as no cache, and so does one that does not decode.
    if (auto cached = read_file_capped(cache, kMaxBackgroundBytes); cached && !cached->empty()) {
        std::optional<std::string> name;
        if (auto n = read_file_capped(name_file, kMaxNameBytes)) {
            std::string_view t = trim_ascii(*n);
            if (!t.empty()) name = std::string(t);
        }
        if (auto pics = decode_custom_background(*cached)) {
            on_screen = true;
            shown = name;
            send({std::make_shared<const CustomPictures>(std::move(*pics)), name});
        } else {
            log_custom(fmt::format("decode failed: {}", pics.error().to_string()));
        }
    }
    // The name is given only when the cached picture is being shown. Otherwise an "unchanged"
    // answer would end the job with nothing to draw.
    auto answer =
        fetch_custom_background(client, rule, base, on_screen ? shown : std::nullopt, stop);
    if (!answer) {
        log_custom(fmt::format("fetch {}", answer.error().to_string()));
        return;
    }
    if (std::holds_alternative<BackgroundUnchanged>(*answer)) return;
    if (std::holds_alternative<BackgroundGone>(*answer)) {
        // The name is removed first here too: if removing the picture then fails, what is left is
        // a picture without a name, which is fetched in full next time.
        for (const auto& path : {name_file, cache})
            if (auto r = remove_file(path); !r)
                log_custom(fmt::format("cache remove: {}", r.error().to_string()));
        send({nullptr, std::nullopt});
        return;
    }
    auto& bytes = std::get<BackgroundBytes>(*answer);
    auto pics = decode_custom_background(bytes.body);
    if (!pics) log_custom(fmt::format("decode failed: {}", pics.error().to_string()));
    // The name goes first and comes back last, so it never names bytes that
    // are not there.
    std::error_code ec;
    // The error is not looked at; if the folder is missing, the write below fails and is logged.
    std::filesystem::create_directories(data, ec);
    if (auto r = remove_file(name_file); !r) {
        // When the old name cannot be removed, the new bytes are not written, since the old name
        // would then stand beside them and be sent to the service as theirs.
        log_custom(fmt::format("cache write: {}", r.error().to_string()));
    } else if (auto w = write_atomic(cache, bytes.body); !w) {
        log_custom(fmt::format("cache write: {}", w.error().to_string()));
    } else if (auto h = write_atomic(name_file, bytes.name); !h) {
        log_custom(fmt::format("cache write: {}", h.error().to_string()));
        (void)remove_file(name_file);
    }
    // Sent whether or not the cache could be written, so a full disk costs a new download next
    // time but not the picture now.
    if (pics) send({std::make_shared<const CustomPictures>(std::move(*pics)), bytes.name});
}

// Fetches the whole file into memory, checks it and only then writes it. A failed fetch or write
// is an error, which the update lets be tried again.
Result<VideoFile> download_frame_file(const http::Client& client, const http::AddressRule* rule,
                                      const VideoWant& want, uint64_t max_bytes,
                                      std::stop_token stop) {
    auto body = TRY(
        fetch_frame_file(client, rule, want.url, want.expected_size, max_bytes, std::move(stop)));
    // A file the window cannot play is not written: on disk it would be
    // read and refused on every frame.
    auto table =
        parse_frame_file(std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
    // Returned as a value and not as an error, because the update must tell a file that will not
    // play from a download that may work later.
    if (!table || table->frames.empty()) return VideoFile::Unplayable;
    std::error_code ec;
    std::filesystem::create_directories(want.path.parent_path(), ec);
    TRY(write_atomic(want.path, body, 0644));
    return VideoFile::Stored;
}

Result<std::string> resolve_outside_address(std::string_view service_origin, std::string_view url) {
    return http::AddressRule(service_origin).resolve(url);
}

// An empty origin matches no address, so with no service set nothing counts as its own.
bool on_service_origin(std::string_view service_origin, std::string_view url) {
    return !service_origin.empty() && http::AddressRule(service_origin).is_service_origin(url);
}

// The body of a picture job: fetches under the address rule with a byte cap, then decodes for the
// size at which it is to be drawn, within the texture limit. Each failure comes back as an error,
// which the update turns into the key's failed state.
Result<std::shared_ptr<const RgbaImage>>
load_picture(const http::Client& client, const http::AddressRule* rule, std::string_view url,
             const ContentLimits& limits, std::stop_token stop, DrawSize size) {
    auto body = TRY(fetch_outside(client, rule, url, limits.max_picture_bytes, std::move(stop)));
    // Given its own error, so the log tells an empty answer from a picture that would not decode.
    if (body.empty()) return fail("empty picture");
    auto bytes = std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size());
    auto rgba = decode_image_to(bytes, limits.picture_limits, size, limits.texture_limit);
    if (!rgba) return fail(fmt::format("decode: {}", rgba.error().to_string()));
    return std::make_shared<const RgbaImage>(std::move(*rgba));
}

} // namespace ezu::app
