/*
 * Paints the launcher's panels, buttons, glints and glows, and offers a few small widgets made
 * from them. A panel is built from back to front out of one 64-bit style word, each byte of which
 * sets one colour channel or strength. Rims, glints and glows are split in two: one function
 * computes the geometry without drawing, another sends it to the painter. The widgets reserve
 * space, ask for the interaction and then paint from its result. What lasts between frames, the
 * badge's texture and the hover animations, is kept by the GUI context under ids.
 */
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

// Byte 0 is the lowest: for 0x0102030405060708, i = 0 gives 8 and i = 7 gives 1. Bytes 0 to 3 hold
// the tint's red, green, blue and alpha, 4 the base's alpha, 5 the top rim, 6 the outline, 7 the
// side rims. i must stay within 0 to 7, as a shift by 64 is undefined.
uint8_t style_byte(uint64_t word, int i) {
    return static_cast<uint8_t>(word >> (8 * i));
}

// A rim's light at the given strength. A full white stored over a small
// alpha adds the whole of its light whatever lies beneath, so on dark glass
// the rim came out as a saturated white line; a light grey three times as
// bright as its cover still lifts the edge visibly without glaring.
Color32 rim_light(int alpha) {
    const uint8_t a = ui::u8(float(alpha));
    // Alpha 20 gives a light of 60. The cap would act above alpha 85, which the callers here do
    // not reach: their highest is 255 / 4 = 63.
    const uint8_t v = ui::u8(std::min(3.0f * float(a), 255.0f));
    return Color32::premultiplied(v, v, v, a);
}

} // namespace

std::vector<ImVec2> panel_rim(const Rect& rect, const ui::Radii& radii, PanelSide side) {
    // A rim runs along its side's straight edge and on around half of each
    // corner beside it, 1.1 px inside the outline: edges that stopped where
    // the corners begin left a button with round ends rims cut short.
    constexpr float kInset = 1.1f;
    const Rect r = rect.shrink(kInset);
    std::vector<ImVec2> out;
    // A panel too small for the inset yields no points, and paint_rim then draws nothing.
    if (!r.is_positive()) return out;
    const float limit = std::min(r.width(), r.height()) / 2;
    // Taking the inset off the radius keeps the rim's corner concentric with the outline's: 14
    // becomes 12.9. The limit stops two corners from overlapping: on a panel 20 px high it is (20
    // - 2.2) / 2 = 8.9.
    const auto radius = [&](float v) { return std::clamp(v - kInset, 0.0f, limit); };
    const float nw = radius(radii.nw), ne = radius(radii.ne), se = radius(radii.se),
                sw = radius(radii.sw);
    // A corner's arc from angle `from` to `to` (radians, y down), 6 steps.
    const auto arc = [&](ImVec2 c, float rr, float from, float to) {
        for (int i = 0; i <= 6; ++i) {
            const float a = from + (to - from) * float(i) / 6;
            const ImVec2 q{c.x + rr * std::cos(a), c.y + rr * std::sin(a)};
            // A corner of radius 0 produces the same point seven times; only the first is kept, so
            // the polyline has no segments without length.
            if (out.empty() || std::abs(out.back().x - q.x) > 1e-3f ||
                std::abs(out.back().y - q.y) > 1e-3f)
                out.push_back(q);
        }
    };
    const ImVec2 c_nw{r.min.x + nw, r.min.y + nw}, c_ne{r.max.x - ne, r.min.y + ne},
        c_se{r.max.x - se, r.max.y - se}, c_sw{r.min.x + sw, r.max.y - sw};
    // An eighth of a turn. Angles run clockwise from the right, so 6 * q points straight up and 5
    // * q to the middle of the top left corner. Each case adds two arcs in clockwise order, and
    // the straight edge is simply the segment joining the end of the first to the start of the
    // second.
    const float q = kPi / 4;
    switch (side) {
    case PanelSide::Top:
        arc(c_nw, nw, 5 * q, 6 * q);
        arc(c_ne, ne, 6 * q, 7 * q);
        break;
    case PanelSide::Right:
        arc(c_ne, ne, 7 * q, 8 * q);
        // Angle 0 is the same direction as the 8 * q where the first arc ended, so both ends lie
        // on the right edge.
        arc(c_se, se, 0, q);
        break;
    case PanelSide::Bottom:
        arc(c_se, se, q, 2 * q);
        arc(c_sw, sw, 2 * q, 3 * q);
        break;
    case PanelSide::Left:
        arc(c_sw, sw, 3 * q, 4 * q);
        arc(c_nw, nw, 4 * q, 5 * q);
        break;
    }
    return out;
}

namespace {

void paint_rim(const ui::Painter& p, const std::vector<ImVec2>& rim, Color32 color) {
    // Returns before the clip rectangle is pushed, so push and pop stay paired.
    if (rim.size() < 2 || color.a == 0 || !p.clip_rect().is_positive()) return;
    ImDrawList* dl = p.draw_list();
    // These points go straight to the ImGui draw list, so the painter's clip has to be applied by
    // hand; true intersects it with the clip already in force.
    dl->PushClipRect(p.clip_rect().min, p.clip_rect().max, true);
    // The line stays open: a closed one would add a segment from its last point back to its first,
    // doubling the rim.
    dl->AddPolyline(rim.data(), int(rim.size()), color.packed(), ImDrawFlags_None, 1.0f);
    dl->PopClipRect();
}

} // namespace

void paint_rounded_panel(const ui::Painter& p, const Rect& rect, const ui::Radii& radii,
                         const Backdrop* backdrop, uint64_t style) {
    // 1. The part of the backdrop that lies under the panel.
    if (backdrop && backdrop->texture) {
        // The whole texture is the fallback for a backdrop without area, which would otherwise
        // mean dividing by zero.
        Rect uv{{0, 0}, {1, 1}};
        const Rect& b = backdrop->rect;
        float bw = b.width(), bh = b.height();
        if (bw > 0 && bh > 0) {
            // The panel's place as a fraction of the backdrop: a panel from x = 100 to 200 over a
            // backdrop from 0 to 400 takes u from 0.25 to 0.5. Parts outside the backdrop get
            // coordinates below 0 or above 1.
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
    // 4. Side rims: light along the bottom, less on the right, least on the left.
    if (int s = style_byte(style, 7); s != 0) {
        // A strength of 96 gives t = 32 and alphas of 20, 12 and 8. The divisions round down, so a
        // strength under 3 ends at alpha 0, which paint_rim skips.
        int t = s / 3;
        for (const PanelSide side : {PanelSide::Bottom, PanelSide::Right, PanelSide::Left}) {
            const int light = side == PanelSide::Bottom  ? t * 5 / 8
                              : side == PanelSide::Right ? t * 3 / 8
                                                         : t / 4;
            paint_rim(p, panel_rim(rect, radii, side), rim_light(light));
        }
    }
    // 5. Top rim.
    if (int s = style_byte(style, 5); s != 0)
        paint_rim(p, panel_rim(rect, radii, PanelSide::Top), rim_light(s / 4));
    // 6. Outline: a dark line on the edge and a darker one just inside.
    if (int s = style_byte(style, 6); s != 0) {
        // The strength only switches this outer line on, its colour being fixed; the inner line
        // follows the strength, 90 giving alpha 30.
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
    // Pressed is tested first, so a button both pressed and hovered is drawn as pressed.
    GhostState state = r.pressed   ? GhostState::Pressed
                       : r.hovered ? GhostState::Hovered
                                   : GhostState::Normal;
    paint_ghost_button(ui.painter(), rect, caption, backdrop, state);
    return r;
}

// Each layer is a closed ring of quads around the outline. The inner vertices lie on it in the
// palette's colour, the outer ones are moved along the normal and are transparent, so
// interpolation makes the fade.
std::vector<ui::Mesh> card_glint_meshes(const Rect& rect, std::span<const Color32> palette,
                                        float band_width, float strength, float radius) {
    std::vector<ui::Mesh> layers;
    // Written as a negated comparison so that a NaN strength is refused along with zero and
    // negative ones.
    if (palette.size() < 4 || !(strength > 0)) return layers;

    const float w = rect.width(), h = rect.height();
    // On a card 40 px high the radius stops at 20; the side edges then have length 0 and the arcs
    // meet.
    const float r = std::min(std::min(w, h) / 2, std::max(radius, 0.f));
    const float ws = std::max(w - 2 * r, 0.f), hs = std::max(h - 2 * r, 0.f);
    const float quarter = kPi * r / 2;
    // At least 1, since the distances are divided by it below.
    const float length = std::max(2 * kPi * r + 2 * (ws + hs), 1.f);

    struct Point {
        ImVec2 pos;
        ImVec2 normal; // outward
        float d;       // distance along the outline
    };
    std::vector<Point> pts;
    // Four edges of 13 points and four arcs of 8 make 84.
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
        // Starts at 1 because the edge before it has already added the arc's first point.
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
    // Each call continues from the distance the one before left in d0, so the calls must follow
    // the outline in this order.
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
        // With four colours, u = 0.9 gives x = 3.6: 40% of the last colour and 60% of the first.
        // Blending back to the first leaves no seam where the outline closes.
        float x = u * float(n);
        float fl = std::floor(x);
        // The remainder keeps the index in range should rounding bring x up to n.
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
    // All three start at the outline, so the light is strongest there and thins out as the
    // narrower layers end.
    for (Layer layer : {Layer{0.35f, 220}, Layer{0.65f, 140}, Layer{1.0f, 70}}) {
        float lw = layer.width_factor * band_width;
        // Capped before the cast, as converting a float too large for the byte is undefined.
        // Strength 0.5 gives alphas 110, 70 and 35.
        uint8_t alpha = static_cast<uint8_t>(std::min(255.f, layer.alpha * strength));
        if (!(lw > 0) || alpha == 0) continue;
        ui::Mesh mesh;
        mesh.vertices.reserve(pts.size() * 2);
        for (size_t i = 0; i < pts.size(); ++i) {
            // Premultiplied, at three quarters of the full light: a channel of 200 at alpha 220
            // comes to about 129.
            auto ch = [&](uint8_t c) { return ui::u8(c * 0.75f * alpha / 255.f); };
            mesh.vertices.push_back(
                {pts[i].pos, {0, 0}, {ch(rgb[i][0]), ch(rgb[i][1]), ch(rgb[i][2]), alpha}});
            ImVec2 out{pts[i].pos.x + pts[i].normal.x * lw, pts[i].pos.y + pts[i].normal.y * lw};
            mesh.vertices.push_back({out, {0, 0}, Color32::transparent()});
        }
        const uint32_t count = static_cast<uint32_t>(pts.size());
        for (uint32_t i = 0; i < count; ++i) {
            // The last point pairs with point 0, which closes the ring.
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
    // Runs from the largest rectangle inward: i = 0 has d = 13/14 and grows by about 0.98 of the
    // spread. At i = 13 d is 0, so that layer's alpha is 0 and it is dropped.
    for (int i = 0; i < 14; ++i) {
        float d = 1 - (i + 1) / 14.f;
        // The cap acts only at high intensities: at 2 the first layer would reach about 79 and is
        // held at 60.
        uint8_t alpha = std::min<uint8_t>(ui::u8(d * d * 0.18f * k * 255), 60);
        if (alpha == 0) continue;
        float g = (d + 0.05f) * spread;
        // Half the accent's (61, 220, 90), multiplied by the layer's alpha.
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
    // The id is fixed, so calls on the same context share one texture, and the picture is decoded
    // only while none is stored.
    ui::TextureHandle* kept = ui.temp().get<ui::TextureHandle>(id);
    if (!kept) {
        auto img = ui::decode_png(ui::find_embedded(ui::embedded_pictures(), "official-badge"));
        if (!img) return; // tried again on the next call
        auto colours = ui::ColorImage::from_rgba_unmultiplied(img->width, img->height, img->pixels);
        ui.temp().insert(id, ui.textures().upload("official-badge", colours, ui::Filter::Linear));
        // Fetched again so that the pointer refers to the stored handle.
        kept = ui.temp().get<ui::TextureHandle>(id);
    }
    // A square from the shorter side, centred: a 40 by 20 rectangle shows a 20 by 20 badge.
    float side = std::min(rect.width(), rect.height());
    p.image((*kept)->id(), Rect::from_center_size(rect.center(), {side, side}), {{0, 0}, {1, 1}},
            Color32::white());
}

HoverPress pointer_cursor_on_hover(ui::Ui& ui, const ui::Response& response) {
    if (response.hovered) ui.set_pointer_hand();
    // Hover and press get ids of their own under the widget's id, so the two animations do not
    // overwrite each other. Press is given half the time of hover.
    return {ui.animate_bool(response.id.with("hover"), response.hovered, 0.12f),
            ui.animate_bool(response.id.with("press"), response.pressed, 0.06f)};
}

ui::Response icon_button(ui::Ui& ui, ui::Id id, const ui::TextureHandle& icon) {
    Rect rect = ui.allocate_space({36, 36});
    ui::Response r = ui.interact(rect, id, ui::Sense::click_only());
    // Without a texture the button still takes its space and its clicks; only the picture is left
    // out.
    if (icon) {
        ui.painter().icon(icon->id(), Rect::from_center_size(rect.center(), {24, 24}),
                          r.hovered ? colors::accent : colors::muted, "button");
    }
    return r;
}

void muted_caption(ui::Ui& ui, std::string_view text) {
    ui::FontId font = proportional(10);
    // Laid out before any space is taken, because the space reserved is the text's own size.
    ui::Galley g = ui::Galley::layout(ui.font(font), font.size, text);
    Rect rect = ui.allocate_space(g.size());
    ui.painter().galley(rect.min, g, colors::muted);
}

} // namespace ezu
