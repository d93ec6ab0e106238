// The window's side of the remote pictures: every picture the window shows
// from the network is fetched and decoded by the application's content
// slice (app/content.h) under a key the caller chooses, at the size the
// caller draws it at; this cache asks for a key once, uploads the decoded
// picture as a texture on the GUI thread when the slice has it, and from
// then on returns the texture at once, with 32 colours sampled around the
// picture's border. A failed picture stays failed: it is never asked for
// again.
//
// One budget in bytes bounds the pictures of the window, decoded ones
// waiting for their upload and textures alike: a picture is asked for only
// while its size fits (past it the least recently drawn pictures are let
// go, never one drawn in this frame or the one before, which are on
// screen), and one that does not fit shows the caller's placeholder
// (`state` says OverBudget) until drawing less makes room. A picture asked
// for at its natural size (the lightbox's current one, skins) counts once
// its size is known.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "app/view/content.h"
#include "core/clock.h"
#include "core/wake.h"
#include "image/picture.h"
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
    // The bytes of pictures the cache holds, decoded or uploaded (4 per
    // pixel): see the top of this file. 0: no limit.
    size_t texture_budget = 0;
    // Pictures not drawn for this long are let go (their textures freed),
    // budget or not: the pages a person left hold no memory for long, and
    // come back from the slice's cache or the network when shown again.
    // 0: kept while the budget allows.
    std::chrono::milliseconds release_unused_after{0};
    // The clock of that wait; none: the system's.
    Clock* clock = nullptr;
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
// OverBudget: drawn in this frame but not asked for (or let go) because the
// budget is spent.
enum class RemoteImageState { Absent, Loading, Decoded, Ready, Failed, OverBudget };

// The pixels of a place `size` points large on this display.
DrawSize drawn_pixels(ImVec2 size);

class RemoteImageCache {
public:
    explicit RemoteImageCache(RemoteImageSettings settings = {});

    // GUI thread: the texture once ready; none while loading, after a
    // failure, and on the call that asks for the picture. `with_backdrop`
    // also makes the blurred copy when the picture is uploaded (a window
    // background's glass shows it).
    // `size`: the pixels it is drawn at (drawn_pixels), which the slice
    // decodes it to; natural: its own size. A key keeps the size it was
    // first asked with.
    std::optional<RemoteTexture> texture(TextureRegistry& textures, std::string_view url,
                                         std::string_view key, bool with_backdrop = false,
                                         DrawSize size = {}) const;

    RemoteImageState state(std::string_view key) const;

    // A new frame: the pictures drawn from here on are the recent ones.
    void next_frame();
    // Pictures drawn in this frame or the one before that are asked for and
    // not yet uploaded: the place shows a placeholder that will change.
    size_t coming_on_screen() const;
    // Bytes of the textures held.
    size_t texture_bytes() const;
    // Bytes of everything the budget counts: textures, decoded pictures
    // waiting for their upload, and the size bounds of pictures asked for.
    size_t held_bytes() const;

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
