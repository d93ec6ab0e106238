#include "ui/catalogue/remote_image.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <variant>

#include <fmt/format.h>

#include "backend/address_rule.h"
#include "backend/http.h"
#include "core/log.h"
#include "core/worker.h"

namespace ezu::ui {

namespace {

constexpr Color32 kNoColour = Color32::hex(0x141414);

struct Loading {};
struct Decoded {
    ColorImage image;
    EdgeColors edges;
};
struct Ready {
    TextureHandle texture;
    EdgeColors edges;
};
struct Failed {};
using Entry = std::variant<Loading, Decoded, Ready, Failed>;

struct Task {
    std::string url;
    std::string key;
};

std::string_view trim_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/')
        s.remove_suffix(1);
    return s;
}

} // namespace

struct RemoteImageCache::Shared {
    RemoteImageSettings settings;
    mutable std::mutex mutex;
    mutable std::condition_variable idle;
    std::unordered_map<std::string, Entry> entries;
    std::deque<Task> queue;
    size_t workers = 0; // running worker threads
    size_t busy = 0;    // tasks taken by a worker and not yet stored
    // The GUI thread's upload window (see RemoteImageSettings).
    std::chrono::steady_clock::time_point window_start{};
    int window_uploads = 0;

    // GUI thread: whether one more upload fits in the current window.
    bool take_upload() {
        if (settings.uploads_per_window <= 0) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now - window_start >= settings.upload_window) {
            window_start = now;
            window_uploads = 0;
        }
        if (window_uploads >= settings.uploads_per_window) return false;
        ++window_uploads;
        return true;
    }

    void store(const std::string& key, Entry entry) {
        std::lock_guard lock(mutex);
        entries[key] = std::move(entry);
    }
};

namespace {

// Download and decode one picture; the error text, or the decoded picture.
std::variant<std::string, Decoded> fetch_one(const RemoteImageSettings& s, const Task& task,
                                             bool& decode_error) {
    decode_error = false;
    std::string url = task.url;
    if (s.address_rule) {
        auto resolved = s.address_rule->resolve(url);
        if (!resolved) return resolved.error().to_string();
        url = std::move(*resolved);
    }
    http::ClientSettings cs;
    cs.connect_timeout = s.connect_timeout;
    cs.timeout = s.timeout;
    cs.user_agent = std::string(http::kUserAgent);
    auto client = http::Client::build(cs);
    if (!client) return client.error().error.to_string();
    if (s.address_rule) client->follow_outside_rule(s.address_rule);
    auto response = client->send(http::Request::get(url));
    if (!response) return response.error().error.to_string();
    if (!response->success()) return "HTTP " + http::status_text(response->status());
    if (auto length = response->header("Content-Length")) {
        char* end = nullptr;
        unsigned long long n = std::strtoull(length->c_str(), &end, 10);
        if (end != length->c_str() && n > s.max_body_bytes)
            return fmt::format("response body larger than {} bytes", s.max_body_bytes);
    }
    auto body = response->read_all(s.max_body_bytes);
    if (!body) return body.error().error.to_string();
    decode_error = true;
    if (body->empty()) return std::string("empty picture");
    auto bytes = std::span(reinterpret_cast<const uint8_t*>(body->data()), body->size());
    auto rgba = decode_image(bytes, s.limits);
    if (!rgba) return rgba.error().to_string();
    body->clear();
    body->shrink_to_fit();
    RgbaImage pic = downscale_to_fit(std::move(*rgba), s.texture_limit);
    Decoded out;
    out.edges = edge_colors(pic);
    out.image = ColorImage::from_rgba_unmultiplied(pic.width, pic.height, pic.pixels);
    return out;
}

void worker_loop(const std::shared_ptr<RemoteImageCache::Shared>& shared) {
    for (;;) {
        Task task;
        {
            std::lock_guard lock(shared->mutex);
            if (shared->queue.empty()) {
                --shared->workers;
                shared->idle.notify_all();
                return;
            }
            task = std::move(shared->queue.front());
            shared->queue.pop_front();
            ++shared->busy;
        }
        bool decode_error = false;
        auto outcome = fetch_one(shared->settings, task, decode_error);
        if (auto* err = std::get_if<std::string>(&outcome)) {
            log_line("", fmt::format("remote-image {}: {} failed: {}", task.key,
                                     decode_error ? "decode" : "fetch", *err));
            std::lock_guard lock(shared->mutex);
            shared->entries[task.key] = Failed{};
            --shared->busy;
        } else {
            {
                std::lock_guard lock(shared->mutex);
                shared->entries[task.key] = std::move(std::get<Decoded>(outcome));
                --shared->busy;
            }
            shared->settings.repaint();
        }
    }
}

} // namespace

RemoteImageCache::RemoteImageCache(RemoteImageSettings settings)
    : shared_(std::make_shared<Shared>()) {
    if (settings.workers == 0) settings.workers = 1;
    shared_->settings = std::move(settings);
}

std::optional<RemoteTexture> RemoteImageCache::texture(TextureRegistry& textures,
                                                       std::string_view url,
                                                       std::string_view key) const {
    std::string k(key);
    bool start_worker = false;
    std::optional<Decoded> to_upload;
    {
        std::lock_guard lock(shared_->mutex);
        auto it = shared_->entries.find(k);
        if (it != shared_->entries.end()) {
            if (auto* ready = std::get_if<Ready>(&it->second))
                return RemoteTexture{ready->texture, ready->edges};
            auto* decoded = std::get_if<Decoded>(&it->second);
            if (!decoded) return std::nullopt;
            if (!shared_->take_upload()) {
                // The next frame takes it.
                shared_->settings.repaint();
                return std::nullopt;
            }
            // Only this thread moves a picture on from Decoded, so the entry
            // may wait as Loading while the upload runs outside the lock.
            to_upload = std::move(*decoded);
            it->second = Loading{};
        }
    }
    if (to_upload) {
        auto tex = textures.upload("ezu-remote-" + k, to_upload->image, Filter::Nearest);
        const EdgeColors edges = to_upload->edges;
        shared_->store(k, Ready{tex, edges});
        return RemoteTexture{std::move(tex), edges};
    }
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->entries.contains(k)) return std::nullopt;
        shared_->entries.emplace(k, Loading{});
        shared_->queue.push_back(Task{std::string(url), k});
        if (shared_->workers < shared_->settings.workers) {
            ++shared_->workers;
            start_worker = true;
        }
    }
    if (start_worker) {
        auto shared = shared_;
        auto started =
            spawn_worker(fmt::format("ezu-remote-img-{}", k), [shared] { worker_loop(shared); });
        if (started) {
            started->detach();
        } else {
            log_line("", fmt::format("remote-image {}: {}", k, started.error().to_string()));
            std::lock_guard lock(shared_->mutex);
            --shared_->workers;
            // With no worker left to take it, the task goes and its key
            // returns to absent, so that a later frame asks again.
            if (shared_->workers == 0) {
                std::erase_if(shared_->queue, [&](const Task& t) { return t.key == k; });
                shared_->entries.erase(k);
            }
            shared_->idle.notify_all();
        }
    }
    return std::nullopt;
}

RemoteImageState RemoteImageCache::state(std::string_view key) const {
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->entries.find(std::string(key));
    if (it == shared_->entries.end()) return RemoteImageState::Absent;
    return std::visit(
        [](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, Loading>) return RemoteImageState::Loading;
            if constexpr (std::is_same_v<T, Decoded>) return RemoteImageState::Decoded;
            if constexpr (std::is_same_v<T, Ready>) return RemoteImageState::Ready;
            return RemoteImageState::Failed;
        },
        it->second);
}

size_t RemoteImageCache::pending() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->queue.size() + shared_->busy;
}

bool RemoteImageCache::wait_idle(std::chrono::milliseconds limit) const {
    std::unique_lock lock(shared_->mutex);
    return shared_->idle.wait_for(lock, limit, [&] {
        return shared_->queue.empty() && shared_->busy == 0 && shared_->workers == 0;
    });
}

Color32 image_region_average(const RgbaImage& img, int x, int y, int w, int h) {
    uint64_t r = 0, g = 0, b = 0, n = 0;
    const int x_end = std::min(img.width, x + w), y_end = std::min(img.height, y + h);
    for (int row = std::max(y, 0); row < y_end; ++row) {
        for (int col = std::max(x, 0); col < x_end; ++col) {
            const uint8_t* p = &img.pixels[(size_t(row) * img.width + col) * 4];
            if (p[3] < 32) continue;
            r += p[0];
            g += p[1];
            b += p[2];
            ++n;
        }
    }
    if (n == 0) return kNoColour;
    return Color32::rgb(uint8_t(r / n), uint8_t(g / n), uint8_t(b / n));
}

EdgeColors edge_colors(const RgbaImage& img) {
    EdgeColors out;
    out.fill(kNoColour);
    const int w = img.width;
    const int h = img.height;
    if (w < 4 || h < 4) return out;
    const int d = std::clamp(std::min(w / 6, h / 6), 2, 4);
    const int sw = w / 8, sh = h / 8;
    for (int i = 0; i < 8; ++i) {
        out[i] = image_region_average(img, i * sw, 0, sw, d);
        out[8 + i] = image_region_average(img, w - d, i * sh, d, sh);
        out[16 + i] = image_region_average(img, w - (i + 1) * sw, h - d, sw, d);
        out[24 + i] = image_region_average(img, 0, h - (i + 1) * sh, d, sh);
    }
    return out;
}

RgbaImage downscale_to_fit(RgbaImage img, int max_side) {
    if (max_side <= 0 || (img.width <= max_side && img.height <= max_side)) return img;
    const double s = double(max_side) / std::max(img.width, img.height);
    const int w = std::max(1, int(img.width * s)), h = std::max(1, int(img.height * s));
    RgbaImage out;
    out.width = w;
    out.height = h;
    out.source_channels = img.source_channels;
    out.pixels.resize(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        const int y0 = int(int64_t(y) * img.height / h);
        const int y1 = std::max(y0 + 1, int(int64_t(y + 1) * img.height / h));
        for (int x = 0; x < w; ++x) {
            const int x0 = int(int64_t(x) * img.width / w);
            const int x1 = std::max(x0 + 1, int(int64_t(x + 1) * img.width / w));
            uint64_t sum[4] = {0, 0, 0, 0};
            for (int sy = y0; sy < y1; ++sy)
                for (int sx = x0; sx < x1; ++sx)
                    for (int c = 0; c < 4; ++c)
                        sum[c] += img.pixels[(size_t(sy) * img.width + sx) * 4 + c];
            const uint64_t n = uint64_t(x1 - x0) * (y1 - y0);
            for (int c = 0; c < 4; ++c)
                out.pixels[(size_t(y) * w + x) * 4 + c] = uint8_t(sum[c] / n);
        }
    }
    return out;
}

std::string absolute_image_url(std::string_view base, std::string_view url) {
    if (url.starts_with("http")) return std::string(url);
    return std::string(trim_slashes(base)) + std::string(url);
}

std::string instance_file_url(std::string_view base, std::string_view instance_id,
                              std::string_view path) {
    if (path.starts_with("http://") || path.starts_with("https://")) return std::string(path);
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    return fmt::format("{}/api/launcher/instances/{}/files/{}", trim_slashes(base),
                       http::path_segment(instance_id), path);
}

} // namespace ezu::ui
