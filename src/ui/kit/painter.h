// Drawing into one ImGui draw list, clipped to a rectangle. Adds what ImGui's
// draw list lacks: rounded rectangles with four different corner radii
// (filled, stroked, or filled with a texture at any texture coordinates),
// vertex-coloured meshes, text galleys at an anchor, and a clip that narrows
// per painter rather than per draw-list stack.
//
// Colours are premultiplied (see color.h). Shapes are anti-aliased with a
// one-pixel fringe, as ImGui draws its own. Corner radii larger than half the
// shorter side are reduced to it.
#pragma once

#include <string_view>
#include <vector>

#include <imgui.h>

#include "ui/kit/color.h"
#include "ui/kit/fonts.h"
#include "ui/kit/galley.h"
#include "ui/kit/geometry.h"
#include "ui/kit/look.h"

namespace ezu::ui {

// Triangles with a colour (and texture coordinates) per vertex.
struct Mesh {
    struct Vertex {
        ImVec2 pos;
        ImVec2 uv; // ignored without a texture
        Color32 color;
    };
    std::vector<Vertex> vertices;
    std::vector<uint32_t> indices; // three per triangle
    ImTextureID texture = nullptr; // none: plain colours
};

class Painter {
public:
    Painter(ImDrawList* list, Rect clip, FontBook* fonts)
        : list_(list), clip_(clip), fonts_(fonts) {}

    ImDrawList* draw_list() const { return list_; }
    const Rect& clip_rect() const { return clip_; }
    // A painter clipped to the intersection of this one's clip and r.
    Painter with_clip(const Rect& r) const { return Painter(list_, clip_.intersect(r), fonts_); }

    void rect_filled(const Rect& r, const Radii& radii, Color32 fill) const;
    void rect_stroke(const Rect& r, const Radii& radii, const Stroke& stroke) const;
    // The rounded rectangle filled with the texture: a point p of the shape
    // samples uv.min + (p - r.min) / r.size * (uv.max - uv.min), multiplied
    // by tint.
    void rect_textured(const Rect& r, const Radii& radii, ImTextureID texture, const Rect& uv,
                       Color32 tint) const;
    void image(ImTextureID texture, const Rect& r, const Rect& uv, Color32 tint) const;
    // A tinted icon: the image, and a mark for the readability check (see
    // contrast.h) under the name given.
    void icon(ImTextureID texture, const Rect& r, Color32 tint, std::string_view name) const;
    void line(ImVec2 a, ImVec2 b, const Stroke& stroke) const;
    void circle_filled(ImVec2 center, float radius, Color32 fill) const;
    void mesh(const Mesh& mesh) const;

    // Draws the galley with its top-left corner at pos.
    void galley(ImVec2 pos, const Galley& g, Color32 color) const;
    // One row of text placed by its anchor; returns where it went.
    Rect text(ImVec2 pos, Align2 anchor, std::string_view text, const FontId& font,
              Color32 color) const;

    FontBook* fonts() const { return fonts_; }

    // The outline of a rounded rectangle, clockwise on screen starting at the
    // north-west corner; what the fills and strokes above are made of.
    static void rounded_rect_path(const Rect& r, const Radii& radii, std::vector<ImVec2>& out);

private:
    class ClipScope;
    ImDrawList* list_;
    Rect clip_;
    FontBook* fonts_;
};

} // namespace ezu::ui
