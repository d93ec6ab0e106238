#include "ui/look/widgets.h"

#include <algorithm>
#include <cmath>

#include "ui/kit/embedded.h"
#include "ui/kit/image.h"
#include "ui/look/theme.h"

namespace ezu {

using ui::Color32;
using ui::Rect;

namespace {

constexpr float kPi = 3.14159265358979f;

uint8_t style_byte(uint64_t word, int i) {
    return static_cast<uint8_t>(word >> (8 * i));
}

// A rim's light at the given strength. A full white stored over a small
// alpha adds the whole of its light whatever lies beneath, so on dark glass
// the rim came out as a saturated white line; a light grey three times as
// bright as its cover still lifts the edge visibly without glaring.
Color32 rim_light(int alpha) {
    const uint8_t a = ui::u8(float(alpha));
    const uint8_t v = ui::u8(std::min(3.0f * float(a), 255.0f));
    return Color32::premultiplied(v, v, v, a);
}

} // namespace

void paint_rounded_panel(const ui::Painter& p, const Rect& rect, const ui::Radii& radii,
                         const Backdrop* backdrop, uint64_t style) {
    // 1. The part of the backdrop that lies under the panel.
    if (backdrop && backdrop->texture) {
        Rect uv{{0, 0}, {1, 1}};
        const Rect& b = backdrop->rect;
        float bw = b.width(), bh = b.height();
        if (bw > 0 && bh > 0) {
            uv = {{(rect.min.x - b.min.x) / bw, (rect.min.y - b.min.y) / bh},
                  {(rect.max.x - b.min.x) / bw, (rect.max.y - b.min.y) / bh}};
        }
        p.rect_textured(rect, radii, backdrop->texture->id(), uv, backdrop->tint);
    }
    // 2. The base, drawn whatever its alpha.
    p.rect_filled(rect, radii, Color32::premultiplied(0, 0, 0, style_byte(style, 4)));
    // 3. The tint.
    if (style_byte(style, 3) != 0) {
        p.rect_filled(rect, radii,
                      Color32::premultiplied(style_byte(style, 0), style_byte(style, 1),
                                             style_byte(style, 2), style_byte(style, 3)));
    }
    const ui::Radii flat = ui::Radii::same(0.5f);
    // 4. Side rims: light along the bottom, less on the right, least on the left.
    if (int s = style_byte(style, 7); s != 0) {
        int t = s / 3;
        p.rect_filled({{rect.min.x + radii.sw, rect.max.y - 1.6f},
                       {rect.max.x - radii.se, rect.max.y - 0.6f}},
                      flat, rim_light(t * 5 / 8));
        p.rect_filled({{rect.max.x - 1.6f, rect.min.y + radii.ne},
                       {rect.max.x - 0.6f, rect.max.y - radii.se}},
                      flat, rim_light(t * 3 / 8));
        p.rect_filled({{rect.min.x + 0.6f, rect.min.y + radii.nw},
                       {rect.min.x + 1.6f, rect.max.y - radii.sw}},
                      flat, rim_light(t / 4));
    }
    // 5. Top rim.
    if (int s = style_byte(style, 5); s != 0) {
        p.rect_filled({{rect.min.x + radii.nw, rect.min.y + 0.8f},
                       {rect.max.x - radii.ne, rect.min.y + 1.8f}},
                      flat, rim_light(s / 4));
    }
    // 6. Outline: a dark line on the edge and a darker one just inside.
    if (int s = style_byte(style, 6); s != 0) {
        p.rect_stroke(rect, radii, {1.0f, colors::outline_dark});
        p.rect_stroke(rect.shrink(1.2f), radii.shrink(1.2f),
                      {1.0f, Color32::premultiplied(0, 0, 0, ui::u8(float(s / 3)))});
    }
}

void paint_ghost_button(const ui::Painter& p, const Rect& rect, std::string_view caption,
                        const Backdrop* backdrop, GhostState state) {
    uint64_t style = state == GhostState::Pressed   ? panel_style::ghost_pressed
                     : state == GhostState::Hovered ? panel_style::ghost_hovered
                                                    : panel_style::ghost_normal;
    paint_rounded_panel(p, rect, ui::Radii::same(14), backdrop, style);
    p.text(rect.center(), ui::Align2::center_center(), caption, semibold(15), colors::text);
}

ui::Response ghost_button(ui::Ui& ui, ui::Id id, std::string_view caption, const Backdrop* backdrop,
                          float width, float height) {
    Rect rect = ui.allocate_space({width, height});
    ui::Response r = ui.interact(rect, id, ui::Sense::click_only());
    GhostState state = r.pressed   ? GhostState::Pressed
                       : r.hovered ? GhostState::Hovered
                                   : GhostState::Normal;
    paint_ghost_button(ui.painter(), rect, caption, backdrop, state);
    return r;
}

std::vector<ui::Mesh> card_glint_meshes(const Rect& rect, std::span<const Color32> palette,
                                        float band_width, float strength, float radius) {
    std::vector<ui::Mesh> layers;
    if (palette.size() < 4 || !(strength > 0)) return layers;

    const float w = rect.width(), h = rect.height();
    const float r = std::min(std::min(w, h) / 2, std::max(radius, 0.f));
    const float ws = std::max(w - 2 * r, 0.f), hs = std::max(h - 2 * r, 0.f);
    const float quarter = kPi * r / 2;
    const float length = std::max(2 * kPi * r + 2 * (ws + hs), 1.f);

    struct Point {
        ImVec2 pos;
        ImVec2 normal; // outward
        float d;       // distance along the outline
    };
    std::vector<Point> pts;
    pts.reserve(84);
    float d0 = 0;
    auto edge = [&](ImVec2 a, ImVec2 b, ImVec2 normal, float len) {
        for (int j = 0; j <= 12; ++j) {
            float t = j / 12.f;
            pts.push_back({{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}, normal, d0 + len * t});
        }
        d0 += len;
    };
    auto arc = [&](ImVec2 c, float start) {
        for (int k = 1; k <= 8; ++k) {
            float th = start + (kPi / 2) * k / 8.f;
            ImVec2 n{std::cos(th), std::sin(th)};
            pts.push_back({{c.x + n.x * r, c.y + n.y * r}, n, d0 + quarter * k / 8.f});
        }
        d0 += quarter;
    };
    const ImVec2 mn = rect.min, mx = rect.max;
    // Clockwise from the left end of the top edge.
    edge({mn.x + r, mn.y}, {mx.x - r, mn.y}, {0, -1}, ws);
    arc({mx.x - r, mn.y + r}, -kPi / 2);
    edge({mx.x, mn.y + r}, {mx.x, mx.y - r}, {1, 0}, hs);
    arc({mx.x - r, mx.y - r}, 0);
    edge({mx.x - r, mx.y}, {mn.x + r, mx.y}, {0, 1}, ws);
    arc({mn.x + r, mx.y - r}, kPi / 2);
    edge({mn.x, mx.y - r}, {mn.x, mn.y + r}, {-1, 0}, hs);
    arc({mn.x + r, mn.y + r}, kPi);

    // The colour runs once along the outline through the whole palette.
    const size_t n = palette.size();
    std::vector<std::array<uint8_t, 3>> rgb(pts.size());
    for (size_t i = 0; i < pts.size(); ++i) {
        float u = std::fmod(pts[i].d / length, 1.f);
        if (u < 0) u += 1;
        float x = u * float(n);
        float fl = std::floor(x);
        size_t a = size_t(fl) % n, b = (a + 1) % n;
        float f = x - fl;
        auto lerp = [f](uint8_t p, uint8_t q) { return ui::u8((1 - f) * p + f * q); };
        rgb[i] = {lerp(palette[a].r, palette[b].r), lerp(palette[a].g, palette[b].g),
                  lerp(palette[a].b, palette[b].b)};
    }

    struct Layer {
        float width_factor;
        float alpha;
    };
    for (Layer layer : {Layer{0.35f, 220}, Layer{0.65f, 140}, Layer{1.0f, 70}}) {
        float lw = layer.width_factor * band_width;
        uint8_t alpha = static_cast<uint8_t>(std::min(255.f, layer.alpha * strength));
        if (!(lw > 0) || alpha == 0) continue;
        ui::Mesh mesh;
        mesh.vertices.reserve(pts.size() * 2);
        for (size_t i = 0; i < pts.size(); ++i) {
            auto ch = [&](uint8_t c) { return ui::u8(c * 0.75f * alpha / 255.f); };
            mesh.vertices.push_back(
                {pts[i].pos, {0, 0}, {ch(rgb[i][0]), ch(rgb[i][1]), ch(rgb[i][2]), alpha}});
            ImVec2 out{pts[i].pos.x + pts[i].normal.x * lw, pts[i].pos.y + pts[i].normal.y * lw};
            mesh.vertices.push_back({out, {0, 0}, Color32::transparent()});
        }
        const uint32_t count = static_cast<uint32_t>(pts.size());
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t j = (i + 1) % count;
            uint32_t in_i = 2 * i, out_i = 2 * i + 1, in_j = 2 * j, out_j = 2 * j + 1;
            mesh.indices.insert(mesh.indices.end(), {in_i, out_i, in_j, out_i, out_j, in_j});
        }
        layers.push_back(std::move(mesh));
    }
    return layers;
}

void paint_card_glints(const ui::Painter& p, const Rect& rect, std::span<const Color32> palette,
                       float band_width, float strength, float radius) {
    for (const ui::Mesh& m : card_glint_meshes(rect, palette, band_width, strength, radius))
        p.mesh(m);
}

std::vector<GlowLayer> soft_glow_layers(const Rect& rect, const ui::Radii& radii, float spread,
                                        float intensity) {
    std::vector<GlowLayer> layers;
    const float k = std::clamp(intensity, 0.f, 2.f);
    for (int i = 0; i < 14; ++i) {
        float d = 1 - (i + 1) / 14.f;
        uint8_t alpha = std::min<uint8_t>(ui::u8(d * d * 0.18f * k * 255), 60);
        if (alpha == 0) continue;
        float g = (d + 0.05f) * spread;
        Color32 c = Color32::premultiplied(ui::u8(30.5f * alpha / 255), ui::u8(110.f * alpha / 255),
                                           ui::u8(45.f * alpha / 255), alpha);
        layers.push_back({rect.expand(g), radii.grow(g), c});
    }
    return layers;
}

void paint_soft_glow(const ui::Painter& p, const Rect& rect, const ui::Radii& radii, float spread,
                     float intensity) {
    for (const GlowLayer& l : soft_glow_layers(rect, radii, spread, intensity))
        p.rect_filled(l.rect, l.radii, l.color);
}

void official_badge(ui::Ui& ui, const ui::Painter& p, const Rect& rect) {
    const ui::Id id = ui::uid("official-badge");
    ui::TextureHandle* kept = ui.temp().get<ui::TextureHandle>(id);
    if (!kept) {
        auto img = ui::decode_png(ui::find_embedded(ui::embedded_pictures(), "official-badge"));
        if (!img) return; // tried again on the next call
        auto colours = ui::ColorImage::from_rgba_unmultiplied(img->width, img->height, img->pixels);
        ui.temp().insert(id, ui.textures().upload("official-badge", colours, ui::Filter::Linear));
        kept = ui.temp().get<ui::TextureHandle>(id);
    }
    float side = std::min(rect.width(), rect.height());
    p.image((*kept)->id(), Rect::from_center_size(rect.center(), {side, side}), {{0, 0}, {1, 1}},
            Color32::white());
}

HoverPress pointer_cursor_on_hover(ui::Ui& ui, const ui::Response& response) {
    if (response.hovered) ui.set_pointer_hand();
    return {ui.animate_bool(response.id.with("hover"), response.hovered, 0.12f),
            ui.animate_bool(response.id.with("press"), response.pressed, 0.06f)};
}

ui::Response icon_button(ui::Ui& ui, ui::Id id, const ui::TextureHandle& icon) {
    Rect rect = ui.allocate_space({36, 36});
    ui::Response r = ui.interact(rect, id, ui::Sense::click_only());
    if (icon) {
        ui.painter().icon(icon->id(), Rect::from_center_size(rect.center(), {24, 24}),
                          r.hovered ? colors::accent : colors::muted, "button");
    }
    return r;
}

void muted_caption(ui::Ui& ui, std::string_view text) {
    ui::FontId font = proportional(10);
    ui::Galley g = ui::Galley::layout(ui.font(font), font.size, text);
    Rect rect = ui.allocate_space(g.size());
    ui.painter().galley(rect.min, g, colors::muted);
}

} // namespace ezu
