// The frame as two layers, for a renderer that redraws only what changed.
//
// Over a moving backdrop (a video) the whole window changed every time the
// backdrop did, and a software rasterizer paid for every glow and glyph of
// the page again. The background painter therefore marks in the draw list
// where the backdrop ends (mark_backdrop_end): what lies before the mark is
// the backdrop layer, what follows is the page layer. The renderer keeps the
// page layer in a texture of its own and redraws it only when the page's
// draw data changed; a new backdrop picture costs one clear, the backdrop's
// own quads and one full-window quad of the page.
//
// Glass panels show the backdrop through them: in the page layer they draw
// the backdrop texture (the "through" texture the mark names) under a grey
// tint. The page's texture does not hold those pixels: it holds a hole there
// whose alpha is what the tint takes away, so that the composed frame shows
// the backdrop times the tint, as drawing the panel directly does, whatever
// the backdrop shows now.
//
// A frame's signature covers every vertex, index, clip rectangle and texture
// (with the texture's generation, which changes when its pixels do) in one
// layer, so two frames with equal signatures draw the same pixels. The
// through texture counts in the backdrop layer only.
#pragma once

#include <cstdint>
#include <functional>

#include <imgui.h>

namespace ezu::ui {

// Ends the backdrop layer at this point of the draw list; `through` is the
// texture the page's glass panels sample as the backdrop shows through.
void mark_backdrop_end(ImDrawList* list, ImTextureID through);
// Whether the command is such a mark (the renderer skips it).
bool is_backdrop_mark(const ImDrawCmd& cmd);

struct FramePlan {
    // Whether the draw data holds a backdrop mark; the first one counts.
    bool split = false;
    int split_list = -1;
    int split_cmd = -1;
    ImTextureID through = nullptr;
    // Signatures of the backdrop layer (everything, without a mark) and of
    // the page layer (0 without a mark).
    uint64_t backdrop = 0;
    uint64_t page = 0;
    // Another callback (a readability probe reads the framebuffer as it is
    // drawn): such a frame is drawn straight, whole.
    bool foreign_callbacks = false;
};

// The generation of a texture's pixels, as the renderer counts them.
using TextureGeneration = std::function<uint64_t(ImTextureID)>;

FramePlan plan_frame(const ImDrawData& data, const TextureGeneration& generation);

// Whether command `cmd` of list `list` lies in the page layer of `plan`.
inline bool in_page_layer(const FramePlan& plan, int list, int cmd) {
    return plan.split &&
           (list > plan.split_list || (list == plan.split_list && cmd > plan.split_cmd));
}

} // namespace ezu::ui
