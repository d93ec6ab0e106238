#include "ui/catalogue/remote_image.h"

#include <algorithm>
#include <cmath>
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

DrawSize drawn_pixels(ImVec2 size) {
    const ImVec2 scale =
        ImGui::GetCurrentContext() ? ImGui::GetIO().DisplayFramebufferScale : ImVec2{1, 1};
    const float sx = scale.x > 0 ? scale.x : 1, sy = scale.y > 0 ? scale.y : 1;
    return {std::max(1, int(std::ceil(size.x * sx))), std::max(1, int(std::ceil(size.y * sy)))};
}

struct RemoteImageCache::Shared {
    RemoteImageSettings settings;
    struct Held {
        RemoteTexture texture;
        size_t bytes = 0;
        uint64_t drawn = 0;                           // the frame it was last drawn in
        std::chrono::steady_clock::time_point seen{}; // and when
    };
    std::unordered_map<std::string, Held> uploaded;
    size_t uploaded_bytes = 0;
    // Asked for and not uploaded yet: what each counts against the budget
    // (the bound of its size, then its decoded bytes) and when it was last
    // drawn.
    struct Pending {
        size_t bytes = 0;
        uint64_t drawn = 0;
        bool decoded = false;
    };
    std::unordered_map<std::string, Pending> pending;
    size_t pending_bytes = 0;
    // The decoded size of pictures let go for the budget before their
    // upload: asked again only once it fits.
    std::unordered_map<std::string, size_t> known_bytes;
    // Drawn in this frame without room in the budget.
    std::set<std::string, std::less<>> over_budget;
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

    size_t total() const { return uploaded_bytes + pending_bytes; }

    std::chrono::steady_clock::time_point now() const {
        return (settings.clock ? *settings.clock : system_clock()).now();
    }

    // Lets go of the pictures off screen that were not drawn for the
    // setting's time.
    void release_unused() {
        const auto after = settings.release_unused_after;
        if (after <= std::chrono::milliseconds::zero()) return;
        const auto t = now();
        for (auto it = uploaded.begin(); it != uploaded.end();) {
            if (!on_screen(it->second.drawn) && t - it->second.seen >= after) {
                uploaded_bytes -= it->second.bytes;
                wants.released.push_back(it->first);
                it = uploaded.erase(it);
            } else {
                ++it;
            }
        }
    }

    // On screen: drawn in this frame or the one before (a picture not yet
    // drawn in this frame will be, later in it).
    bool on_screen(uint64_t drawn) const { return drawn + 1 >= frame; }

    void set_pending(const std::string& key, size_t bytes, bool decoded) {
        Pending& p = pending[key];
        pending_bytes = pending_bytes - p.bytes + bytes;
        p.bytes = bytes;
        p.decoded = decoded;
        p.drawn = frame;
    }
    void drop_pending(const std::string& key) {
        auto it = pending.find(key);
        if (it == pending.end()) return;
        pending_bytes -= it->second.bytes;
        pending.erase(it);
    }

    // Lets go of the least recently drawn pictures off screen, uploaded or
    // decoded and waiting, until `more` bytes fit; whether they do.
    bool make_room(size_t more) {
        const size_t budget = settings.texture_budget;
        if (budget == 0) return true;
        while (total() + more > budget) {
            auto oldest = uploaded.end();
            for (auto it = uploaded.begin(); it != uploaded.end(); ++it)
                if (!on_screen(it->second.drawn) &&
                    (oldest == uploaded.end() || it->second.drawn < oldest->second.drawn))
                    oldest = it;
            auto waiting = pending.end();
            for (auto it = pending.begin(); it != pending.end(); ++it)
                if (it->second.decoded && !on_screen(it->second.drawn) &&
                    (waiting == pending.end() || it->second.drawn < waiting->second.drawn))
                    waiting = it;
            if (waiting != pending.end() &&
                (oldest == uploaded.end() || waiting->second.drawn <= oldest->second.drawn)) {
                const std::string key = waiting->first;
                wants.released.push_back(key);
                asked.erase(key);
                drop_pending(key);
                continue;
            }
            if (oldest == uploaded.end()) return false;
            uploaded_bytes -= oldest->second.bytes;
            wants.released.push_back(oldest->first);
            uploaded.erase(oldest);
        }
        return true;
    }
};

RemoteImageCache::RemoteImageCache(RemoteImageSettings settings)
    : shared_(std::make_shared<Shared>()) {
    shared_->settings = std::move(settings);
}

std::optional<RemoteTexture> RemoteImageCache::texture(TextureRegistry& textures,
                                                       std::string_view url, std::string_view key,
                                                       bool with_backdrop, DrawSize size) const {
    Shared& s = *shared_;
    const std::string k(key);
    if (auto it = s.uploaded.find(k); it != s.uploaded.end()) {
        it->second.drawn = s.frame;
        it->second.seen = s.now();
        return it->second.texture;
    }
    static const app::ContentView kNothing;
    const app::ContentView& content = s.settings.content ? *s.settings.content : kNothing;
    auto entry = content.pictures.find(key);
    if (entry == content.pictures.end()) {
        if (s.asked.contains(k)) {
            // Asked: the slice takes the key with the frame's wants.
            if (auto p = s.pending.find(k); p != s.pending.end()) p->second.drawn = s.frame;
            return std::nullopt;
        }
        const auto known = s.known_bytes.find(k);
        const size_t bound = known != s.known_bytes.end() ? known->second : decoded_bytes_cap(size);
        if (!s.make_room(bound)) {
            s.over_budget.insert(k);
            return std::nullopt;
        }
        s.asked.insert(k);
        s.set_pending(k, bound, false);
        s.wants.pictures.push_back({std::string(url), k, size});
        return std::nullopt;
    }
    s.asked.erase(k);
    if (entry->second.state != app::PictureState::Ready || !entry->second.image) {
        if (auto p = s.pending.find(k); p != s.pending.end()) {
            p->second.drawn = s.frame;
            // A failure holds nothing.
            if (entry->second.state == app::PictureState::Failed) s.drop_pending(k);
        }
        return std::nullopt;
    }
    const RgbaImage& pic = *entry->second.image;
    size_t bytes = size_t(pic.width) * size_t(pic.height) * 4;
    if (with_backdrop) {
        // The blurred copy's size, as custom_backdrop_copy makes it.
        const double k = std::min(480.0 / std::max(pic.width, 1), 1.0);
        bytes += size_t(std::max(int(std::round(pic.width * k)), 8)) *
                 size_t(std::max(int(std::round(pic.height * k)), 8)) * 4;
    }
    // Now that its size is known, it counts as it is; it stays only if it
    // fits with everything else on screen.
    s.set_pending(k, 0, true);
    if (!s.make_room(bytes)) {
        s.known_bytes[k] = bytes;
        s.drop_pending(k);
        s.wants.released.push_back(k);
        s.over_budget.insert(k);
        return std::nullopt;
    }
    s.set_pending(k, bytes, true);
    if (!s.take_upload()) {
        // The next frame takes it.
        s.settings.repaint();
        return std::nullopt;
    }
    RemoteTexture out;
    out.edges = edge_colors(pic);
    out.light = light_level(pic, kLightSamples);
    out.texture = textures.upload_rgba_unmultiplied("ezu-remote-" + k, pic.width, pic.height,
                                                    pic.pixels, Filter::Nearest);
    if (with_backdrop) {
        // Made as the custom picture's is: a small copy, blurred.
        RgbaImage small = custom_backdrop_copy(pic);
        box_blur_rgba(small.pixels, small.width, small.height, 6, 2);
        out.backdrop = textures.upload(
            "ezu-remote-backdrop-" + k,
            ColorImage::from_rgba_unmultiplied(small.width, small.height, small.pixels),
            Filter::Linear);
    }
    s.drop_pending(k);
    s.known_bytes.erase(k);
    s.uploaded.emplace(k, Shared::Held{out, bytes, s.frame, s.now()});
    s.uploaded_bytes += bytes;
    s.wants.taken.push_back(k);
    return out;
}

RemoteImageState RemoteImageCache::state(std::string_view key) const {
    if (shared_->uploaded.contains(std::string(key))) return RemoteImageState::Ready;
    if (shared_->over_budget.contains(key)) return RemoteImageState::OverBudget;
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
    Shared& s = *shared_;
    ++s.frame;
    s.over_budget.clear();
    s.release_unused();
    // A picture asked for that failed, or was dropped, holds nothing, even
    // when it is not drawn again.
    if (!s.settings.content) return;
    for (auto it = s.pending.begin(); it != s.pending.end();) {
        const app::PictureState st = s.settings.content->picture_state(it->first);
        const bool gone = st == app::PictureState::Failed ||
                          (st == app::PictureState::Absent && !s.asked.contains(it->first));
        if (gone) {
            s.pending_bytes -= it->second.bytes;
            it = s.pending.erase(it);
        } else {
            ++it;
        }
    }
}

size_t RemoteImageCache::coming_on_screen() const {
    const Shared& s = *shared_;
    return size_t(std::count_if(s.pending.begin(), s.pending.end(),
                                [&](const auto& p) { return s.on_screen(p.second.drawn); }));
}

size_t RemoteImageCache::texture_bytes() const {
    return shared_->uploaded_bytes;
}

size_t RemoteImageCache::held_bytes() const {
    return shared_->total();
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
