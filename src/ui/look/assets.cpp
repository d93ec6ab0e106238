/*
 * Turns the embedded PNG pictures into textures, and prepares the default background and its
 * blurred smoke version. A slot is filled by claiming the picture's decoded pixels from a store
 * behind a mutex, or by decoding them on the spot when the store has none. The warm-up fills that
 * store and may run beside the uploads, since the two meet only under the mutex. The backgrounds
 * are function-local statics, computed by the first caller and kept until the program ends.
 */
#include "ui/look/assets.h"

#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "core/log.h"
#include "ui/kit/image.h"
#include "ui/look/backdrop.h"

namespace ezu {

namespace {

using ui::Filter;

// Indexed by the numeric value of Asset, so the rows must keep that enum's order. A row whose last
// field is false is passed over by the warm-up and the bulk load, but load_asset_texture() still
// loads it on request.
constexpr std::array<AssetInfo, kAssetCount> kAssets = {{
    {"ezu-asset-hero-swamp", 1867, 842, 3, Filter::Nearest, false},
    {"ezu-asset-hero-banner", 1867, 842, 3, Filter::Nearest, false},
    {"ezu-asset-frog-mascot", 512, 512, 4, Filter::Nearest, false},
    {"ezu-asset-frog-avatar", 1536, 1024, 4, Filter::Nearest, false},
    {"ezu-asset-frog-corner", 1698, 926, 3, Filter::Nearest, false},
    {"ezu-asset-btn-play", 2172, 724, 3, Filter::Nearest, false},
    {"ezu-asset-icon-discord", 128, 128, 4, Filter::Linear, true},
    {"ezu-asset-icon-vk", 128, 128, 4, Filter::Linear, true},
    {"ezu-asset-icon-telegram", 128, 128, 4, Filter::Linear, true},
    {"ezu-asset-default-steve", 64, 64, 4, Filter::Nearest, true},
    {"ezu-asset-logo", 256, 256, 4, Filter::Nearest, true},
}};

// Pictures decoded ahead by warm_pictures(), each handed to the first
// upload that asks for it; a picture asked for before it was decoded there
// is decoded by the asker and skipped by the warm-up.
struct Warmed {
    std::mutex mutex;
    // The transparent comparator lets a string_view be looked up without building a string.
    std::map<std::string, ui::ColorImage, std::less<>> ready;
    // Names stay here for good, so a later warm-up doesn't decode pictures already asked for.
    std::set<std::string, std::less<>> claimed;
};

Warmed& warmed() {
    static Warmed w;
    return w;
}

// The name is marked even when nothing is ready. Marking and looking up share one lock, so the
// warm-up has either stored the picture already or will see the claim. The pixels are moved out,
// so a second request for the same name gets nothing and decodes.
std::optional<ui::ColorImage> claim_warmed(std::string_view name) {
    Warmed& w = warmed();
    std::lock_guard lock(w.mutex);
    w.claimed.emplace(name);
    auto it = w.ready.find(name);
    if (it == w.ready.end()) return std::nullopt;
    ui::ColorImage image = std::move(it->second);
    w.ready.erase(it);
    return image;
}

Result<ui::ColorImage> decode_colours(std::span<const uint8_t> png) {
    auto img = TRY(ui::decode_png(png));
    return ui::ColorImage::from_rgba_unmultiplied(img.width, img.height, img.pixels);
}

} // namespace

std::span<const AssetInfo, kAssetCount> asset_table() {
    return kAssets;
}

ui::TextureHandle decode_asset_png(ui::TextureRegistry& textures, std::string_view name,
                                   std::span<const uint8_t> png, ui::Filter filter) {
    // With warmed pixels at hand, `png` isn't read at all.
    if (auto ready = claim_warmed(name)) return textures.upload(std::string(name), *ready, filter);
    auto colours = decode_colours(png);
    if (!colours) {
        log_line("", fmt::format("asset decode {}: {}", name, colours.error().to_string()));
        // The null handle leaves the caller's slot empty, so the next load tries this picture
        // again.
        return nullptr;
    }
    return textures.upload(std::string(name), *colours, filter);
}

void warm_pictures(std::span<const ui::EmbeddedFile> pictures) {
    (void)default_smoke_backdrop();
    Warmed& w = warmed();
    for (const AssetInfo& a : kAssets) {
        if (!a.drawn) continue;
        {
            // Held for the check alone: decoding under the lock would make an upload wait for it.
            std::lock_guard lock(w.mutex);
            if (w.claimed.contains(a.name)) continue;
        }
        auto colours = decode_colours(ui::find_embedded(pictures, a.name));
        if (!colours) continue; // the upload decodes again and says why
        std::lock_guard lock(w.mutex);
        // Asked again because an upload may have claimed the name during the decode; storing it
        // then would keep pixels that upload no longer needs.
        if (!w.claimed.contains(a.name)) w.ready.emplace(a.name, std::move(*colours));
    }
}

// Never null: without a background picture the smoke is built from a null source.
const ui::RgbaImage* default_smoke_backdrop() {
    static const ui::RgbaImage backdrop = [] {
        const BackgroundPicture* pic = default_background_rgba();
        ui::RgbaImage source;
        if (pic) {
            source.width = pic->width;
            source.height = pic->height;
            source.pixels.reserve(pic->pixels.size() * 4);
            for (const auto& c : pic->pixels)
                source.pixels.insert(source.pixels.end(), {c.r, c.g, c.b, c.a});
        }
        ui::RgbaImage buf = ui::smoke_backdrop_buffer(pic ? &source : nullptr);
        ui::box_blur_rgba(buf.pixels, buf.width, buf.height, 28, 3);
        return buf;
    }();
    return &backdrop;
}

void load_asset_textures(AssetTextures& slots, ui::TextureRegistry& textures,
                         std::span<const ui::EmbeddedFile> pictures) {
    for (size_t i = 0; i < kAssetCount; ++i) {
        const AssetInfo& a = kAssets[i];
        // Filled slots are skipped, so repeated calls load just what is still lacking.
        if (slots.slots[i] || !a.drawn) continue;
        slots.slots[i] =
            decode_asset_png(textures, a.name, ui::find_embedded(pictures, a.name), a.filter);
    }
}

void load_asset_texture(AssetTextures& slots, ui::TextureRegistry& textures, Asset asset,
                        std::span<const ui::EmbeddedFile> pictures) {
    // Not range-checked: `asset` must be below kAssetCount.
    const size_t i = size_t(asset);
    if (slots.slots[i]) return;
    const AssetInfo& a = kAssets[i];
    slots.slots[i] =
        decode_asset_png(textures, a.name, ui::find_embedded(pictures, a.name), a.filter);
}

// A failed decode is stored too, so null is then the answer for the rest of the run.
const BackgroundPicture* default_background_rgba() {
    // A function-local static: the first caller decodes, concurrent first
    // callers wait for it, later callers get the stored result.
    static const std::unique_ptr<BackgroundPicture> picture =
        []() -> std::unique_ptr<BackgroundPicture> {
        auto img = ui::decode_png(ui::find_embedded(ui::embedded_pictures(), "default-background"));
        if (!img) return nullptr;
        auto colours = ui::ColorImage::from_rgba_unmultiplied(img->width, img->height, img->pixels);
        auto p = std::make_unique<BackgroundPicture>();
        p->width = colours.width;
        p->height = colours.height;
        p->pixels = std::move(colours.pixels);
        return p;
    }();
    return picture.get();
}

// Each output pixel is the mean of a factor x factor block. `factor` must be at least 1. Columns
// and rows that don't fill a block are dropped: a width of 10 with factor 4 gives 2, and the last
// two columns go unread.
ui::ColorImage averaged_down(const BackgroundPicture& pic, int factor) {
    ui::ColorImage out;
    out.width = pic.width / factor;
    out.height = pic.height / factor;
    out.pixels.resize(size_t(out.width) * out.height);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            unsigned sum[4] = {0, 0, 0, 0};
            for (int dy = 0; dy < factor; ++dy) {
                for (int dx = 0; dx < factor; ++dx) {
                    const ui::Color32& c =
                        pic.pixels[size_t(y * factor + dy) * pic.width + x * factor + dx];
                    sum[0] += c.r;
                    sum[1] += c.g;
                    sum[2] += c.b;
                    sum[3] += c.a;
                }
            }
            unsigned n = unsigned(factor * factor);
            // Division rounds down: reds 10, 20, 30 and 41 sum to 101, and 101 / 4 gives 25.
            out.pixels[size_t(y) * out.width + x] = {uint8_t(sum[0] / n), uint8_t(sum[1] / n),
                                                     uint8_t(sum[2] / n), uint8_t(sum[3] / n)};
        }
    }
    return out;
}

} // namespace ezu
