/*
 * Draws clipped shapes, images, meshes and text into an ImGui draw list. Drawing calls return
 * early when the clip is empty, then hold a ClipScope while they add geometry. The
 * rounded-rectangle calls share the outline from rounded_rect_path; rect_textured and mesh write
 * vertices and indices themselves, while the rest use ImGui's own Add calls. text lays out its row
 * and draws it through galley.
 */
#include "ui/kit/painter.h"

#include <cmath>

#include <fmt/format.h>

#include "ui/kit/contrast.h"

namespace ezu::ui {

// Holds the painter's clip on the list for one drawing call and pops it however the call ends. The
// false argument replaces the list's current clip instead of intersecting with it. A copy would
// pop twice, so copying is deleted.
class Painter::ClipScope {
public:
    explicit ClipScope(const Painter& p) : list_(p.list_) {
        list_->PushClipRect(p.clip_.min, p.clip_.max, false);
    }
    ~ClipScope() { list_->PopClipRect(); }
    ClipScope(const ClipScope&) = delete;
    ClipScope& operator=(const ClipScope&) = delete;

private:
    ImDrawList* list_;
};

namespace {

constexpr float kPi = 3.14159265358979f;

// Enough segments that the chord never strays more than a quarter point from
// the arc.
int arc_segments(float r) {
    // A chord spanning angle s strays r * (1 - cos(s / 2)) from its arc; setting that to 0.25
    // gives the step. For r = 10 the step is about 0.448 radians, so a quarter circle takes
    // ceil(3.5) = 4 segments. The max keeps acos in its domain for r below 0.125.
    float step = 2 * std::acos(std::max(1 - 0.25f / r, -1.f));
    int n = step > 0 ? static_cast<int>(std::ceil((kPi / 2) / step)) : 2;
    return std::clamp(n, 2, 32);
}

// Skips a point that matches the last one, as where two arcs meet in the middle of a side; it
// would make a zero-length edge.
void push_unique(std::vector<ImVec2>& out, ImVec2 p) {
    if (!out.empty()) {
        ImVec2 q = out.back();
        if (std::fabs(q.x - p.x) < 1e-4f && std::fabs(q.y - p.y) < 1e-4f) return;
    }
    out.push_back(p);
}

} // namespace

void Painter::rounded_rect_path(const Rect& r, const Radii& radii, std::vector<ImVec2>& out) {
    out.clear();
    // Half the shorter side, so that neighbouring corners cannot overlap: a 100 by 20 rectangle
    // asked for radius 30 gets 10.
    float limit = std::max(std::min(r.width(), r.height()) / 2, 0.f);
    auto clampr = [limit](float v) { return std::clamp(v, 0.f, limit); };
    struct Corner {
        ImVec2 center;
        float radius;
        float start;
    };
    const float nw = clampr(radii.nw), ne = clampr(radii.ne), se = clampr(radii.se),
                sw = clampr(radii.sw);
    // With y pointing down, growing angles turn clockwise on screen: kPi points left and kPi *
    // 1.5f up. Each corner covers a quarter turn from its start.
    const Corner corners[4] = {
        {{r.min.x + nw, r.min.y + nw}, nw, kPi},
        {{r.max.x - ne, r.min.y + ne}, ne, kPi * 1.5f},
        {{r.max.x - se, r.max.y - se}, se, 0},
        {{r.min.x + sw, r.max.y - sw}, sw, kPi * 0.5f},
    };
    for (const Corner& c : corners) {
        if (c.radius < 0.5f) {
            // A square corner (a tiny radius rounds nothing visible).
            float a = c.start + kPi / 4;
            // The rectangle's corner lies sqrt(2) radii from the arc's centre, so the point lands
            // on the corner itself.
            float k = std::sqrt(2.f) * c.radius;
            push_unique(out, {c.center.x + std::cos(a) * k, c.center.y + std::sin(a) * k});
            continue;
        }
        int n = arc_segments(c.radius);
        for (int i = 0; i <= n; ++i) {
            float a = c.start + (kPi / 2) * float(i) / float(n);
            push_unique(out,
                        {c.center.x + std::cos(a) * c.radius, c.center.y + std::sin(a) * c.radius});
        }
    }
    // The fills and the stroke close the outline themselves, so a last point equal to the first is
    // dropped.
    if (out.size() > 1) {
        ImVec2 a = out.front(), b = out.back();
        if (std::fabs(a.x - b.x) < 1e-4f && std::fabs(a.y - b.y) < 1e-4f) out.pop_back();
    }
}

void Painter::rect_filled(const Rect& r, const Radii& radii, Color32 fill) const {
    if (!r.is_positive() || !clip_.is_positive()) return;
    std::vector<ImVec2> pts;
    rounded_rect_path(r, radii, pts);
    ClipScope clip(*this);
    list_->AddConvexPolyFilled(pts.data(), static_cast<int>(pts.size()), fill.packed());
}

void Painter::rect_stroke(const Rect& r, const Radii& radii, const Stroke& stroke) const {
    if (!r.is_positive() || !clip_.is_positive() || stroke.width <= 0) return;
    std::vector<ImVec2> pts;
    rounded_rect_path(r, radii, pts);
    ClipScope clip(*this);
    // ImGui centres the line on the path, so half the width falls outside r; paint_rim shrinks its
    // rectangle to allow for that.
    list_->AddPolyline(pts.data(), static_cast<int>(pts.size()), stroke.color.packed(),
                       ImDrawFlags_Closed, stroke.width);
}

void Painter::rect_textured(const Rect& r, const Radii& radii, ImTextureID texture, const Rect& uv,
                            Color32 tint) const {
    if (!r.is_positive() || !clip_.is_positive()) return;
    std::vector<ImVec2> pts;
    rounded_rect_path(r, radii, pts);
    const int n = static_cast<int>(pts.size());
    if (n < 3) return;
    auto uv_of = [&](ImVec2 p) {
        float tx = (p.x - r.min.x) / r.width(), ty = (p.y - r.min.y) / r.height();
        return ImVec2(uv.min.x + tx * (uv.max.x - uv.min.x), uv.min.y + ty * (uv.max.y - uv.min.y));
    };
    ClipScope clip(*this);
    list_->PushTextureID(texture);
    // A convex fill with a one-pixel fringe fading to nothing, as ImGui fills
    // its own shapes, with texture coordinates from each vertex's position.
    const ImU32 col = tint.packed();
    const ImU32 col_out = tint.with_alpha_byte(0).packed();
    // The inner fan takes n - 2 triangles and the fringe two per edge, over an inner and an outer
    // vertex per point. For n = 4 that is 30 indices and 8 vertices, which the loops below must
    // fill exactly.
    list_->PrimReserve((n - 2) * 3 + n * 6, n * 2);
    // Read after PrimReserve, which may start a new vertex offset and reset this counter, and
    // before PrimWriteVtx advances it.
    const unsigned base = list_->_VtxCurrentIdx;
    std::vector<ImVec2> normals(static_cast<size_t>(n));
    for (int i0 = n - 1, i1 = 0; i1 < n; i0 = i1++) {
        float dx = pts[i1].x - pts[i0].x, dy = pts[i1].y - pts[i0].y;
        float len = std::sqrt(dx * dx + dy * dy);
        if (len > 0) {
            dx /= len;
            dy /= len;
        }
        // Points outward for a clockwise path: a top edge running right, (1, 0), gives (0, -1),
        // which is up.
        normals[i0] = {dy, -dx};
    }
    // Inner vertices sit at even offsets from base and outer ones at odd, hence the doubled
    // indices.
    for (int i = 2; i < n; ++i) {
        list_->PrimWriteIdx(ImDrawIdx(base));
        list_->PrimWriteIdx(ImDrawIdx(base + ((i - 1) << 1)));
        list_->PrimWriteIdx(ImDrawIdx(base + (i << 1)));
    }
    for (int i0 = n - 1, i1 = 0; i1 < n; i0 = i1++) {
        // Dividing the averaged normal by its squared length keeps the fringe equally wide along
        // both edges. At a square's top-right corner (0, -1) and (1, 0) average to (0.5, -0.5),
        // which becomes (1, -1) and, halved, (0.5, -0.5). The cap limits the spike at very sharp
        // corners.
        float mx = (normals[i0].x + normals[i1].x) * 0.5f,
              my = (normals[i0].y + normals[i1].y) * 0.5f;
        float d2 = mx * mx + my * my;
        if (d2 > 0.000001f) {
            float inv = std::min(1.f / d2, 100.f);
            mx *= inv;
            my *= inv;
        }
        mx *= 0.5f;
        my *= 0.5f;
        ImVec2 inner{pts[i1].x - mx, pts[i1].y - my}, outer{pts[i1].x + mx, pts[i1].y + my};
        list_->PrimWriteVtx(inner, uv_of(inner), col);
        list_->PrimWriteVtx(outer, uv_of(outer), col_out);
        list_->PrimWriteIdx(ImDrawIdx(base + (i1 << 1)));
        list_->PrimWriteIdx(ImDrawIdx(base + (i0 << 1)));
        list_->PrimWriteIdx(ImDrawIdx(base + (i0 << 1) + 1));
        list_->PrimWriteIdx(ImDrawIdx(base + (i0 << 1) + 1));
        list_->PrimWriteIdx(ImDrawIdx(base + (i1 << 1) + 1));
        list_->PrimWriteIdx(ImDrawIdx(base + (i1 << 1)));
    }
    list_->PopTextureID();
}

void Painter::image(ImTextureID texture, const Rect& r, const Rect& uv, Color32 tint) const {
    if (!r.is_positive() || !clip_.is_positive()) return;
    ClipScope clip(*this);
    list_->AddImage(texture, r.min, r.max, uv.min, uv.max, tint.packed());
}

void Painter::icon(ImTextureID texture, const Rect& r, Color32 tint, std::string_view name) const {
    if (!r.is_positive() || !clip_.is_positive()) return;
    ClipScope clip(*this);
    // The name is formatted only while the check is armed. The mark must precede the image, and
    // contrast_drawn follows only if it was taken.
    const bool marked =
        contrast_armed() && contrast_mark(list_, r, clip_, tint, 0, fmt::format("icon {}", name));
    list_->AddImage(texture, r.min, r.max, {0, 0}, {1, 1}, tint.packed());
    if (marked) contrast_drawn(list_);
}

void Painter::line(ImVec2 a, ImVec2 b, const Stroke& stroke) const {
    if (!clip_.is_positive() || stroke.width <= 0) return;
    ClipScope clip(*this);
    list_->AddLine(a, b, stroke.color.packed(), stroke.width);
}

void Painter::circle_filled(ImVec2 center, float radius, Color32 fill) const {
    if (!clip_.is_positive() || radius <= 0) return;
    ClipScope clip(*this);
    list_->AddCircleFilled(center, radius, fill.packed());
}

void Painter::mesh(const Mesh& m) const {
    if (!clip_.is_positive() || m.indices.empty()) return;
    // One draw call indexes at most 65536 vertices from its base.
    if (m.vertices.size() > 0xFFFF) return;
    ClipScope clip(*this);
    if (m.texture) list_->PushTextureID(m.texture);
    // Untextured triangles sample the atlas's white pixel, so that the vertex colour comes through
    // unchanged.
    const ImVec2 white = list_->_Data->TexUvWhitePixel;
    list_->PrimReserve(static_cast<int>(m.indices.size()), static_cast<int>(m.vertices.size()));
    const unsigned base = list_->_VtxCurrentIdx;
    for (const Mesh::Vertex& v : m.vertices)
        list_->PrimWriteVtx(v.pos, m.texture ? v.uv : white, v.color.packed());
    for (uint32_t i : m.indices)
        list_->PrimWriteIdx(ImDrawIdx(base + i));
    if (m.texture) list_->PopTextureID();
}

void Painter::galley(ImVec2 pos, const Galley& g, Color32 color) const {
    if (!clip_.is_positive() || g.empty() || !g.font()) return;
    ClipScope clip(*this);
    for (const GalleyRow& row : g.rows()) {
        bool marked = false;
        if (contrast_armed()) {
            const ImVec2 at{pos.x + row.x, pos.y + row.y};
            marked = contrast_mark(list_, Rect::from_min_size(at, {row.width, g.row_height()}),
                                   clip_, color, g.font_size(), row.text);
        }
        list_->AddText(g.font(), g.font_size(), {pos.x + row.x, pos.y + row.y}, color.packed(),
                       row.text.data(), row.text.data() + row.text.size());
        if (marked) contrast_drawn(list_);
    }
}

Rect Painter::text(ImVec2 pos, Align2 anchor, std::string_view text, const FontId& font,
                   Color32 color) const {
    ImFont* f = fonts_ ? fonts_->get(font) : nullptr;
    Galley g = Galley::layout(f, font.size, text);
    Rect r = g.rect_at(pos, anchor);
    // galley draws nothing for an empty galley, a missing font or an empty clip; the rectangle is
    // returned all the same.
    galley(r.min, g, color);
    return r;
}

} // namespace ezu::ui
