#include "ui/shell/custom_background.h"

#include <fmt/format.h>

#include "backend/http.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/sha256.h"
#include "core/text.h"
#include "core/worker.h"
#include "ui/catalogue/remote_image.h"
#include "ui/look/backdrop.h"

namespace ezu::ui {

namespace {

constexpr size_t kMaxBody = size_t{16} << 20;

void log_err(std::string_view text) {
    log_line("", text);
}

// The ETag as the cache names it: visible ASCII and tabs only, quotes
// stripped at both ends.
std::optional<std::string> etag_candidate(const std::optional<std::string>& header) {
    if (!header) return std::nullopt;
    for (char c : *header)
        if (!(c == '\t' || (c >= 0x20 && c < 0x7f))) return std::nullopt;
    std::string_view v = *header;
    while (!v.empty() && v.front() == '"')
        v.remove_prefix(1);
    while (!v.empty() && v.back() == '"')
        v.remove_suffix(1);
    return std::string(v);
}

} // namespace

CustomBackground::CustomBackground(std::filesystem::path data_dir)
    : cache_path_(std::move(data_dir) / "custom-bg-cache.bin") {}

std::filesystem::path CustomBackground::hash_path() const {
    auto p = cache_path_;
    p.replace_extension("sha256");
    return p;
}

TextureHandle CustomBackground::texture() const {
    std::lock_guard lock(texture_mutex_);
    return texture_;
}
TextureHandle CustomBackground::backdrop_texture() const {
    std::lock_guard lock(texture_mutex_);
    return backdrop_;
}
std::optional<std::string> CustomBackground::hash() const {
    std::lock_guard lock(hash_mutex_);
    return hash_;
}
bool CustomBackground::has_pending() const {
    std::lock_guard lock(pending_mutex_);
    return pending_.has_value();
}

bool CustomBackground::upload_pending(TextureRegistry& textures) {
    std::optional<CustomPictures> pics;
    {
        std::lock_guard lock(pending_mutex_);
        pics.swap(pending_);
    }
    if (!pics) return false;
    auto full = textures.upload("ezu-custom-bg", pics->full, Filter::Linear);
    auto backdrop = textures.upload("ezu-custom-bg-backdrop", pics->backdrop, Filter::Linear);
    std::lock_guard lock(texture_mutex_);
    texture_ = std::move(full);
    backdrop_ = std::move(backdrop);
    return true;
}

void CustomBackground::set_pending(CustomPictures pictures) {
    std::lock_guard lock(pending_mutex_);
    pending_ = std::move(pictures);
}
void CustomBackground::set_hash(std::optional<std::string> hash) {
    std::lock_guard lock(hash_mutex_);
    hash_ = std::move(hash);
}
void CustomBackground::clear() {
    {
        std::lock_guard lock(texture_mutex_);
        texture_.reset();
        backdrop_.reset();
    }
    {
        std::lock_guard lock(pending_mutex_);
        pending_.reset();
    }
    set_hash(std::nullopt);
}

Result<CustomPictures> decode_custom_background(std::string_view bytes, int texture_limit) {
    auto span = std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    auto rgba = decode_image(span, PictureLimits{8192, 40'000'000});
    if (!rgba) return fail(fmt::format("decode: {}", rgba.error().to_string()));
    RgbaImage pic = downscale_to_fit(std::move(*rgba), texture_limit);
    RgbaImage small = custom_backdrop_copy(pic);
    box_blur_rgba(small.pixels, small.width, small.height, 6, 2);
    CustomPictures out;
    out.full = ColorImage::from_rgba_unmultiplied(pic.width, pic.height, pic.pixels);
    out.backdrop = ColorImage::from_rgba_unmultiplied(small.width, small.height, small.pixels);
    return out;
}

void custom_bg_fetch(const CustomBackgroundFetch& how,
                     const std::shared_ptr<CustomBackground>& bg) {
    // The cached picture first, so it shows while the service answers.
    if (auto cached = read_file_capped(bg->cache_path(), kMaxBody); cached && !cached->empty()) {
        std::optional<std::string> hash;
        if (auto h = read_file_capped(bg->hash_path(), 4096)) {
            std::string_view t = trim_ascii(*h);
            if (!t.empty()) hash = std::string(t);
        }
        if (auto pics = decode_custom_background(*cached)) {
            bg->set_pending(std::move(*pics));
            bg->set_hash(hash);
            how.repaint();
        } else {
            log_err(fmt::format("custom-bg decode failed: {}", pics.error().to_string()));
        }
    }

    const std::string url =
        fmt::format("{}/api/launcher/background", http::trim_trailing_slashes(how.backend_url));
    http::ClientSettings settings;
    settings.timeout = how.timeout;
    auto client = http::Client::build(settings);
    if (!client) {
        log_err(fmt::format("custom-bg client build: {}", client.error().display()));
        return;
    }
    auto response = client->send(http::Request::get(url));
    if (!response) {
        log_err(fmt::format("custom-bg fetch network error: {}", response.error().display()));
        return;
    }
    if (response->status() == 404) {
        bg->clear();
        if (auto r = remove_file(bg->hash_path()); !r)
            log_err(fmt::format("custom-bg cache remove: {}", r.error().to_string()));
        if (auto r = remove_file(bg->cache_path()); !r)
            log_err(fmt::format("custom-bg cache remove: {}", r.error().to_string()));
        how.repaint();
        return;
    }
    if (!response->success()) {
        log_err(fmt::format("custom-bg fetch status: {}", response->status()));
        return;
    }
    const bool on_screen = bg->texture() != nullptr || bg->has_pending();
    auto candidate = etag_candidate(response->header("ETag"));
    // An unchanged ETag needs no body: the picture on screen is current.
    if (candidate && on_screen && bg->hash() == candidate) return;
    auto body = response->read_all(kMaxBody);
    if (!body) {
        log_err(fmt::format("custom-bg fetch body: {}", body.error().display()));
        return;
    }
    const std::string hash = candidate ? *candidate : sha256_hex(*body);
    if (on_screen && bg->hash() == hash) return;

    auto pics = decode_custom_background(*body);
    if (!pics) log_err(fmt::format("custom-bg decode failed: {}", pics.error().to_string()));

    // The name goes first and comes back last, so it never names bytes that
    // are not there.
    std::error_code ec;
    std::filesystem::create_directories(bg->cache_path().parent_path(), ec);
    if (auto r = remove_file(bg->hash_path()); !r) {
        log_err(fmt::format("custom-bg cache write: {}", r.error().to_string()));
    } else if (auto w = write_atomic(bg->cache_path(), *body); !w) {
        log_err(fmt::format("custom-bg cache write: {}", w.error().to_string()));
    } else if (auto h = write_atomic(bg->hash_path(), hash); !h) {
        log_err(fmt::format("custom-bg cache write: {}", h.error().to_string()));
        (void)remove_file(bg->hash_path());
    }
    bg->set_hash(hash);
    if (pics) bg->set_pending(std::move(*pics));
    how.repaint();
}

Result<void> start_custom_bg_fetch(CustomBackgroundFetch how,
                                   std::shared_ptr<CustomBackground> bg) {
    auto started = spawn_worker("ezu-custom-bg-fetch", [how = std::move(how), bg = std::move(bg)] {
        custom_bg_fetch(how, bg);
    });
    if (!started) return std::unexpected(started.error());
    started->detach();
    return {};
}

} // namespace ezu::ui
