// The window's side of the remote pictures: every picture the window shows
// from the network is fetched and decoded by the application's content
// slice (app/content.h) under a key the caller chooses; this cache asks for
// a key once, uploads the decoded picture as a texture on the GUI thread
// when the slice has it, and from then on returns the texture at once, with
// 32 colours sampled around the picture's border. A failed picture stays
// failed: it is never asked for again. The textures held are bounded in
// bytes: past the budget the least recently drawn are let go (the slice is
// told, so a later draw fetches the picture again).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/content.h"
#include "core/wake.h"
#include "ui/kit/color.h"
#include "ui/kit/image.h"
#include "ui/kit/textures.h"

namespace ezu::ui {

using EdgeColors = std::array<Color32, 32>;

struct RemoteImageSettings {
    // The application's content, which lives as long as the application;
    // none: nothing is ever ready (tests of the layout alone).
    const app::ContentView* content = nullptr;
    // Texture uploads the GUI thread makes within one upload window, so that
    // a page full of pictures that arrive together spreads them over frames
    // instead of stalling one; 0: no limit.
    int uploads_per_window = 0;
    std::chrono::milliseconds upload_window{16};
    // Asked for the next frame when an upload waits for the next window.
    Wake repaint;
    // The bytes of texture the cache keeps (4 per pixel): past it, the
    // pictures drawn least recently (never in the frame that runs) are let
    // go and fetched again when next drawn. 0: no limit.
    size_t texture_budget = 0;
};

struct RemoteTexture {
    TextureHandle texture;
    EdgeColors edges;
    // How light the picture is (ui/look/backdrop.h's light_level), for a
    // veil that keeps text over it readable.
    float light = 0;
    // A small blurred copy for the glass panels over the picture, when the
    // picture was asked for with one.
    TextureHandle backdrop;
};

// Decoded: the slice has the picture and the window has not uploaded it.
enum class RemoteImageState { Absent, Loading, Decoded, Ready, Failed };

class RemoteImageCache {
public:
    explicit RemoteImageCache(RemoteImageSettings settings = {});

    // GUI thread: the texture once ready; none while loading, after a
    // failure, and on the call that asks for the picture. `with_backdrop`
    // also makes the blurred copy when the picture is uploaded (a window
    // background's glass shows it).
    std::optional<RemoteTexture> texture(TextureRegistry& textures, std::string_view url,
                                         std::string_view key, bool with_backdrop = false) const;

    RemoteImageState state(std::string_view key) const;

    // A new frame: the pictures drawn from here on are the recent ones.
    void next_frame();
    // Bytes of the textures held.
    size_t texture_bytes() const;

    // What the frames asked of the slice since the last call: pictures to
    // fetch and the ones uploaded (whose pixels the slice may let go).
    app::ContentWants take_wants();

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

// The 32 border colours of a straight-alpha RGBA picture, in the order top
// (left to right), right (top down), bottom (right to left), left (bottom
// up); #141414 for a picture under 4 x 4.
EdgeColors edge_colors(const RgbaImage& image);
// The mean colour of the pixels of the region with alpha >= 32, opaque;
// #141414 when there is none.
Color32 image_region_average(const RgbaImage& image, int x, int y, int w, int h);

} // namespace ezu::ui
