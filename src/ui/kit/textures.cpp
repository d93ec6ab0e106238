/*
 * Creates device textures through a backend and ties their lifetime to shared handles. The
 * registry wraps each native name in a Texture and keeps a weak reference by name; the Texture's
 * destructor puts the native name on a list shared with the registry, and collect hands it to the
 * backend for deletion. Only that list is locked, so backend calls and the name map belong to the
 * GUI thread. Without regular calls to collect, dead textures pile up on the device.
 */
#include "ui/kit/textures.h"

#include <algorithm>
#include <array>

namespace ezu::ui {

// Owned jointly by the registry and its textures, so a handle that outlives the registry still
// finds a valid mutex to lock.
struct Texture::Graveyard {
    std::mutex mutex;
    std::vector<uint64_t> dead;
    bool closed = false; // the registry is gone; nothing can delete any more
};

ColorImage ColorImage::from_rgba_unmultiplied(int width, int height,
                                              std::span<const uint8_t> rgba) {
    ColorImage img;
    img.width = width;
    img.height = height;
    size_t n = size_t(width) * size_t(height);
    img.pixels.resize(n);
    // One missing byte is enough to leave the whole image unconverted.
    if (rgba.size() < n * 4) return img; // short input: the rest stays transparent
    // One table of every (value, alpha) pair: a big picture converts at the
    // cost of lookups.
    static const auto table = [] {
        // Row a holds the results for alpha a: value 200 at alpha 128 is at 128 * 256 + 200 =
        // 32968. Only red is computed, and the same entries serve green and blue.
        auto t = std::make_unique<std::array<uint8_t, 256 * 256>>();
        for (int a = 0; a < 256; ++a)
            for (int v = 0; v < 256; ++v)
                (*t)[a * 256 + v] = Color32::from_unmultiplied(uint8_t(v), 0, 0, uint8_t(a)).r;
        return t;
    }();
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = rgba.data() + i * 4;
        uint8_t a = p[3];
        // Only alphas 1 to 254 need the table; a fully transparent pixel loses its colour bytes.
        if (a == 255) {
            img.pixels[i] = {p[0], p[1], p[2], 255};
        } else if (a == 0) {
            img.pixels[i] = Color32::transparent();
        } else {
            const uint8_t* row = table->data() + a * 256;
            img.pixels[i] = {row[p[0]], row[p[1]], row[p[2]], a};
        }
    }
    return img;
}

uint64_t HeadlessTextureBackend::create(int, int, const Color32*, Filter) {
    ++created_;
    ++alive_;
    return next_++;
}

// Names are not tracked, so alive() is right only when each one is destroyed once.
void HeadlessTextureBackend::destroy(uint64_t) {
    --alive_;
}

Texture::Texture(std::string name, int w, int h, Filter f, uint64_t native,
                 std::shared_ptr<Graveyard> graveyard)
    : name_(std::move(name)), width_(w), height_(h), filter_(f), native_(native),
      graveyard_(std::move(graveyard)) {}

// Runs on whichever thread drops the last handle, so it makes no backend call and only queues the
// name.
Texture::~Texture() {
    std::lock_guard lock(graveyard_->mutex);
    if (!graveyard_->closed) graveyard_->dead.push_back(native_);
}

TextureRegistry::TextureRegistry(TextureBackend& backend)
    : backend_(backend), graveyard_(std::make_shared<Texture::Graveyard>()) {}

TextureRegistry::~TextureRegistry() {
    // Deletes what is already queued, so the backend must outlive the registry.
    collect();
    // Handles that outlive the registry can no longer reach a device to free
    // their texture; the device goes away with the window anyway.
    std::lock_guard lock(graveyard_->mutex);
    graveyard_->closed = true;
}

TextureHandle TextureRegistry::upload(std::string name, const ColorImage& image, Filter filter) {
    // An image without all its pixels gives the one transparent pixel, not
    // a texture of undefined rows.
    const bool whole = image.width > 0 && image.height > 0 &&
                       image.pixels.size() >= size_t(image.width) * size_t(image.height);
    uint64_t native = whole
                          ? backend_.create(image.width, image.height, image.pixels.data(), filter)
                          : backend_.create(0, 0, nullptr, filter);
    auto tex = std::make_shared<const Texture>(name, image.width, image.height, filter, native,
                                               graveyard_);
    // The map holds a weak reference and keeps no texture alive. The name was copied into the
    // texture above because it is moved from here.
    by_name_[std::move(name)] = tex;
    return tex;
}

TextureHandle TextureRegistry::upload_rgba_unmultiplied(std::string name, int width, int height,
                                                        std::span<const uint8_t> rgba,
                                                        Filter filter) {
    // Leaving here also keeps row_bytes from being 0 in the division below.
    if (width <= 0 || height <= 0) return upload(std::move(name), ColorImage{}, filter);
    const uint64_t native = backend_.create(width, height, nullptr, filter);
    // Bands of about 4 MiB whatever the width.
    const size_t row_bytes = size_t(width) * 4;
    // A width of 1000 takes 4000 bytes a row, giving bands of 1048 rows. A row above 4 MiB still
    // gets a band of one, and a small picture is a single band.
    const int band = int(std::clamp<size_t>((size_t{4} << 20) / row_bytes, 1, size_t(height)));
    for (int y = 0; y < height; y += band) {
        const int rows = std::min(band, height - y);
        // Both values are limited to the bytes present, so subspan stays inside short input. A
        // band that lacks any of its bytes stays transparent as a whole, while complete bands
        // before it keep their pixels.
        const size_t from = std::min(rgba.size(), size_t(y) * row_bytes);
        const size_t count = std::min(rgba.size() - from, size_t(rows) * row_bytes);
        const ColorImage part =
            ColorImage::from_rgba_unmultiplied(width, rows, rgba.subspan(from, count));
        backend_.update_rows(native, width, y, rows, part.pixels.data());
    }
    auto tex = std::make_shared<const Texture>(name, width, height, filter, native, graveyard_);
    by_name_[std::move(name)] = tex;
    return tex;
}

void TextureRegistry::update_rows(const TextureHandle& texture, int y, const ColorImage& rows) {
    // A mismatch is ignored silently. Comparing with height - y avoids a sum that could overflow:
    // at height 100 and y = 90, 10 rows pass and 11 do not.
    if (!texture || rows.width != texture->width() || y < 0 ||
        rows.height > texture->height() - y || rows.height <= 0)
        return;
    // Undoes the casts in Texture::id() to get the native name back.
    backend_.update_rows(uint64_t(reinterpret_cast<uintptr_t>(texture->id())), rows.width, y,
                         rows.height, rows.pixels.data());
}

namespace {

// Coverage goes into all four channels, which is white already premultiplied: 64 becomes (64, 64,
// 64, 64).
std::vector<Color32> white_with(const uint8_t* coverage, size_t n) {
    std::vector<Color32> px(n);
    for (size_t i = 0; i < n; ++i)
        px[i] = {coverage[i], coverage[i], coverage[i], coverage[i]};
    return px;
}

} // namespace

uint64_t TextureBackend::create_coverage(int width, int height, const uint8_t* coverage,
                                         Filter filter) {
    if (width <= 0 || height <= 0 || !coverage) return create(width, height, nullptr, filter);
    // The converted pixels are a temporary that dies when the call returns, so create must not
    // keep the pointer.
    return create(width, height, white_with(coverage, size_t(width) * size_t(height)).data(),
                  filter);
}

void TextureBackend::update_coverage_rows(uint64_t native, int width, int y, int rows,
                                          const uint8_t* coverage) {
    update_rows(native, width, y, rows, white_with(coverage, size_t(width) * size_t(rows)).data());
}

TextureHandle TextureRegistry::upload_coverage(std::string name, int width, int height,
                                               std::span<const uint8_t> coverage, Filter filter) {
    const bool whole = width > 0 && height > 0 && coverage.size() >= size_t(width) * size_t(height);
    uint64_t native = backend_.create_coverage(whole ? width : 0, whole ? height : 0,
                                               whole ? coverage.data() : nullptr, filter);
    // The one-pixel fallback is recorded as 1 by 1, so later row updates are checked against that
    // size.
    auto tex = std::make_shared<const Texture>(name, whole ? width : 1, whole ? height : 1, filter,
                                               native, graveyard_);
    by_name_[std::move(name)] = tex;
    return tex;
}

void TextureRegistry::update_coverage_rows(const TextureHandle& texture, int y, int rows,
                                           std::span<const uint8_t> coverage) {
    if (!texture || y < 0 || rows <= 0 || rows > texture->height() - y ||
        coverage.size() < size_t(texture->width()) * size_t(rows))
        return;
    backend_.update_coverage_rows(uint64_t(reinterpret_cast<uintptr_t>(texture->id())),
                                  texture->width(), y, rows, coverage.data());
}

TextureHandle TextureRegistry::find(std::string_view name) const {
    auto it = by_name_.find(std::string(name));
    // An entry can outlast its texture until the next collect; lock() then gives null.
    return it == by_name_.end() ? nullptr : it->second.lock();
}

void TextureRegistry::collect() {
    std::vector<uint64_t> dead;
    {
        std::lock_guard lock(graveyard_->mutex);
        // The list is swapped out under the lock and worked off after it, so threads dropping
        // handles do not wait for the backend.
        dead.swap(graveyard_->dead);
    }
    for (uint64_t native : dead)
        backend_.destroy(native);
    // A name uploaded again survives this, because its entry already points at the newer texture.
    std::erase_if(by_name_, [](const auto& kv) { return kv.second.expired(); });
}

size_t TextureRegistry::pending_deletions() const {
    std::lock_guard lock(graveyard_->mutex);
    return graveyard_->dead.size();
}

} // namespace ezu::ui
