// The built-in pictures as textures. Eleven pictures have a slot each; every
// frame, before the root layout, the empty slots are filled by decoding their
// PNG and uploading it. A filled slot is never decoded again; a picture that
// fails to decode leaves its slot empty (logged as "asset decode {}: {}") and
// is tried again the next frame, so a damaged picture never stops the program.
//
// The picture behind the "smoke" backdrop is decoded once per process, on
// first use, from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "ui/kit/embedded.h"
#include "ui/kit/image.h"
#include "ui/kit/textures.h"

namespace ezu {

enum class Asset {
    HeroSwamp,
    HeroBanner,
    FrogMascot,
    FrogAvatar,
    FrogCorner,
    BtnPlay,
    IconDiscord,
    IconVk,
    IconTelegram,
    DefaultSteve,
    Logo,
};
inline constexpr size_t kAssetCount = 11;

struct AssetInfo {
    std::string_view name; // texture name, also the embedded picture's name
    int width;
    int height;
    int channels; // 3: opaque RGB, 4: RGBA
    ui::Filter filter;
    // Whether the window draws it: only those are uploaded up front (the
    // others, 6 MB each at their full size, wait for a page that asks).
    bool drawn;
};

// The eleven pictures in slot order.
std::span<const AssetInfo, kAssetCount> asset_table();

struct AssetTextures {
    std::array<ui::TextureHandle, kAssetCount> slots;
    const ui::TextureHandle& operator[](Asset a) const { return slots[size_t(a)]; }
};

// Fills every empty slot of a picture the window draws from the given
// pictures (the built-in ones unless a caller passes others).
void load_asset_textures(AssetTextures& slots, ui::TextureRegistry& textures,
                         std::span<const ui::EmbeddedFile> pictures = ui::embedded_pictures());
// Fills one slot when it is empty (the start-up pill needs only the logo;
// a picture the window does not draw up front comes this way).
void load_asset_texture(AssetTextures& slots, ui::TextureRegistry& textures, Asset asset,
                        std::span<const ui::EmbeddedFile> pictures = ui::embedded_pictures());

// Decodes a PNG and uploads it under `name`; null (and a log line) when the
// bytes do not decode.
ui::TextureHandle decode_asset_png(ui::TextureRegistry& textures, std::string_view name,
                                   std::span<const uint8_t> png, ui::Filter filter);

struct BackgroundPicture {
    int width = 0;
    int height = 0;
    std::vector<ui::Color32> pixels; // premultiplied, row by row
};

// The "smoke" backdrop picture, or null when it does not decode.
const BackgroundPicture* default_background_rgba();

// The smoke backdrop for the glass panels: the picture above sampled down,
// darkened and blurred (plain dark without it). Made once, by the first
// caller; concurrent first callers wait for it.
const ui::RgbaImage* default_smoke_backdrop();

// Decoding the built-in pictures and blurring the smoke backdrop take a
// good part of a second on a slow machine: on the GUI thread they would
// stall the first full frame. This does them ahead, on any thread (the
// window runs it while the start-up board shows); decode_asset_png then
// uploads what is ready and decodes only what is not.
void warm_pictures(std::span<const ui::EmbeddedFile> pictures = ui::embedded_pictures());

// A cheap blur for glass panels: the picture averaged down by `factor` in
// each direction, which linear filtering spreads out again when drawn.
ui::ColorImage averaged_down(const BackgroundPicture& pic, int factor);

} // namespace ezu
