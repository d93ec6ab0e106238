#include "ui/catalogue/remote_image.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <unordered_map>

#include "ui/look/backdrop.h"

namespace ezu::ui {

namespace {

constexpr Color32 kNoColour = Color32::hex(0x141414);
// Pixels read for a picture's light: enough to tell it, few enough that an
// upload of a big picture is not slowed.
constexpr size_t kLightSamples = size_t{1} << 16;

} // namespace

struct RemoteImageCache::Shared {
    RemoteImageSettings settings;
    struct Held {
        RemoteTexture texture;
        size_t bytes = 0;
        uint64_t drawn = 0; // the frame it was last drawn in
    };
    std::unordered_map<std::string, Held> uploaded;
    size_t held_bytes = 0;
    uint64_t frame = 0;
    // Keys asked for and not yet seen by the slice.
    std::set<std::string, std::less<>> asked;
    app::ContentWants wants;
    // The GUI thread's upload window (see RemoteImageSettings).
    std::chrono::steady_clock::time_point window_start{};
    int window_uploads = 0;

    // Whether one more upload fits in the current window.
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

    // Lets go of the least recently drawn textures until the budget holds;
    // those drawn in this frame stay whatever they weigh.
    void trim() {
        while (settings.texture_budget > 0 && held_bytes > settings.texture_budget) {
            auto oldest = uploaded.end();
            for (auto it = uploaded.begin(); it != uploaded.end(); ++it)
                if (it->second.drawn < frame &&
                    (oldest == uploaded.end() || it->second.drawn < oldest->second.drawn))
                    oldest = it;
            if (oldest == uploaded.end()) return;
            held_bytes -= oldest->second.bytes;
            wants.released.push_back(oldest->first);
            uploaded.erase(oldest);
        }
    }
};

RemoteImageCache::RemoteImageCache(RemoteImageSettings settings)
    : shared_(std::make_shared<Shared>()) {
    shared_->settings = std::move(settings);
}

std::optional<RemoteTexture> RemoteImageCache::texture(TextureRegistry& textures,
                                                       std::string_view url, std::string_view key,
                                                       bool with_backdrop) const {
    Shared& s = *shared_;
    const std::string k(key);
    if (auto it = s.uploaded.find(k); it != s.uploaded.end()) {
        it->second.drawn = s.frame;
        return it->second.texture;
    }
    static const app::ContentView kNothing;
    const app::ContentView& content = s.settings.content ? *s.settings.content : kNothing;
    auto entry = content.pictures.find(key);
    if (entry == content.pictures.end()) {
        // Asked once: the slice takes the key with the frame's wants.
        if (s.asked.insert(k).second) s.wants.pictures.push_back({std::string(url), k});
        return std::nullopt;
    }
    s.asked.erase(k);
    if (entry->second.state != app::PictureState::Ready || !entry->second.image)
        return std::nullopt;
    if (!s.take_upload()) {
        // The next frame takes it.
        s.settings.repaint();
        return std::nullopt;
    }
    const RgbaImage& pic = *entry->second.image;
    RemoteTexture out;
    out.edges = edge_colors(pic);
    out.light = light_level(pic, kLightSamples);
    out.texture = textures.upload(
        "ezu-remote-" + k, ColorImage::from_rgba_unmultiplied(pic.width, pic.height, pic.pixels),
        Filter::Nearest);
    size_t bytes = size_t(pic.width) * size_t(pic.height) * 4;
    if (with_backdrop) {
        // Made as the custom picture's is: a small copy, blurred.
        RgbaImage small = custom_backdrop_copy(pic);
        box_blur_rgba(small.pixels, small.width, small.height, 6, 2);
        out.backdrop = textures.upload(
            "ezu-remote-backdrop-" + k,
            ColorImage::from_rgba_unmultiplied(small.width, small.height, small.pixels),
            Filter::Linear);
        bytes += small.pixels.size();
    }
    s.uploaded.emplace(k, Shared::Held{out, bytes, s.frame});
    s.held_bytes += bytes;
    s.wants.taken.push_back(k);
    s.trim();
    return out;
}

RemoteImageState RemoteImageCache::state(std::string_view key) const {
    if (shared_->uploaded.contains(std::string(key))) return RemoteImageState::Ready;
    if (!shared_->settings.content)
        return shared_->asked.contains(key) ? RemoteImageState::Loading : RemoteImageState::Absent;
    switch (shared_->settings.content->picture_state(key)) {
    case app::PictureState::Absent:
        return shared_->asked.contains(key) ? RemoteImageState::Loading : RemoteImageState::Absent;
    case app::PictureState::Loading:
        return RemoteImageState::Loading;
    case app::PictureState::Ready:
        return RemoteImageState::Decoded;
    case app::PictureState::Taken:
        return RemoteImageState::Ready;
    case app::PictureState::Failed:
        return RemoteImageState::Failed;
    }
    return RemoteImageState::Absent;
}

void RemoteImageCache::next_frame() {
    ++shared_->frame;
}

size_t RemoteImageCache::texture_bytes() const {
    return shared_->held_bytes;
}

app::ContentWants RemoteImageCache::take_wants() {
    return std::exchange(shared_->wants, {});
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

} // namespace ezu::ui
