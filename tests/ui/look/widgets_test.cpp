// The shared painters and widgets: what each paints, in which order and
// colour, read back from the draw list of a headless frame.
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "ui/headless.h"
#include "ui/look/widgets.h"

namespace ezu {
namespace {

using testing_support::color_of;
using testing_support::has_color;
using testing_support::Headless;
using ui::Color32;
using ui::Rect;

// The colours painted, in order, without the transparent fringe vertices and
// without repeats.
std::vector<Color32> colour_sequence(const std::vector<ImDrawVert>& vs) {
    std::vector<Color32> out;
    for (const ImDrawVert& v : vs) {
        Color32 c = color_of(v);
        // Anti-aliased fills end in vertices of alpha 0. Left in, they would split one layer into
        // several entries of the sequence.
        if (c.a == 0) continue;
        // Only neighbours are merged, so a colour that comes back after another one is listed
        // again and the order of the layers stays visible.
        if (out.empty() || !(out.back() == c)) out.push_back(c);
    }
    return out;
}

// Written into the failure message, because gtest has no readable form of its own for a list of
// colours.
std::string show(const std::vector<Color32>& cs) {
    std::string s;
    for (Color32 c : cs)
        s += "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) +
             "," + std::to_string(c.a) + ") ";
    return s;
}

Color32 black(int a) {
    // Premultiplied black has zero colour bytes whatever its cover, so the alpha alone tells one
    // black layer from another.
    return Color32::premultiplied(0, 0, 0, uint8_t(a));
}
// A rim: a light grey three times as bright as its cover, never a full
// white over a small alpha (that reads as a hard white line on dark glass).
Color32 white(int a) {
    // The product must fit a byte, so a may be at most 85 before it wraps. The largest used here
    // is 36, which gives (108, 108, 108, 36).
    return Color32::premultiplied(uint8_t(3 * a), uint8_t(3 * a), uint8_t(3 * a), uint8_t(a));
}
const Color32 kOutline = Color32::premultiplied(5, 6, 7, 156);

TEST(RoundedPanel, PaintsItsLayersInOrder) {
    struct Case {
        std::string_view name;
        uint64_t style;
        std::vector<Color32> want;
    };
    const Color32 tint = Color32::premultiplied(8, 12, 20, 6);
    // The wanted lists run from the first layer painted to the last: base, tint, up to four rims,
    // outline, then one more black. Card and inset have no rims. In the last case the base of
    // alpha 0x11 = 17 is all that is left, since the tint's alpha byte is 0 and the style sets
    // nothing further.
    const Case cases[] = {
        {"card", panel_style::card, {black(42), tint, kOutline, black(29)}},
        {"inset",
         panel_style::inset,
         {black(54), Color32::premultiplied(6, 8, 16, 6), kOutline, black(22)}},
        {"ghost normal",
         panel_style::ghost_normal,
         {black(64), tint, white(13), white(7), white(5), white(24), kOutline, black(32)}},
        {"ghost hovered",
         panel_style::ghost_hovered,
         {black(76), tint, white(16), white(9), white(6), white(30), kOutline, black(40)}},
        {"ghost pressed",
         panel_style::ghost_pressed,
         {black(96), tint, white(20), white(12), white(8), white(36), kOutline, black(48)}},
        {"no tint when its alpha is 0", 0x0000001100112233ull, {black(0x11)}},
    };
    Headless h;
    for (const Case& c : cases) {
        h.frame([&] {
            auto cap = Headless::capture([&] {
                paint_rounded_panel(h.ui.painter(), {{100, 100}, {300, 180}}, ui::Radii::same(14),
                                    nullptr, c.style);
            });
            // Comparing the whole sequence catches a missing layer, an extra one and a swapped
            // pair alike.
            auto got = colour_sequence(cap.vertices);
            EXPECT_EQ(got, c.want) << c.name << ": got " << show(got);
        });
    }
}

// The rims run on around the corners and meet there: on a ghost button
// with round ends they once stopped where the round ends begin (and the
// side rims, with no straight edge, were not drawn at all).
TEST(RoundedPanel, RimsFollowTheCornersToTheRoundEnds) {
    // In the first case the height of 28 equals twice the radius of 14, so the left and right
    // sides have a straight part of length 0 and their rims consist of corner arcs alone. The
    // square case is the opposite end, with no arcs.
    const struct {
        std::string_view name;
        Rect rect;
        ui::Radii radii;
    } cases[] = {
        {"round ends", {{100, 100}, {300, 128}}, ui::Radii::same(14)},
        {"rounded corners", {{100, 100}, {300, 180}}, ui::Radii::same(14)},
        {"square", {{100, 100}, {300, 180}}, ui::Radii::same(0)},
    };
    for (const auto& c : cases) {
        std::vector<ImVec2> all;
        std::vector<std::vector<ImVec2>> rims;
        for (const PanelSide side :
             {PanelSide::Top, PanelSide::Right, PanelSide::Bottom, PanelSide::Left}) {
            rims.push_back(panel_rim(c.rect, c.radii, side));
            // A rim needs two points to make a line. It also keeps front() and back() below from
            // reading an empty path.
            ASSERT_GE(rims.back().size(), 2u) << c.name;
            all.insert(all.end(), rims.back().begin(), rims.back().end());
        }
        // Each rim starts where the one before it (clockwise) ends.
        for (size_t i = 0; i < rims.size(); ++i) {
            // The remainder closes the ring: after Left, index 3, comes (3 + 1) % 4 = 0, the Top
            // rim again. This relies on the sides being listed clockwise above.
            const ImVec2 end = rims[i].back(), next = rims[(i + 1) % rims.size()].front();
            EXPECT_NEAR(end.x, next.x, 0.01f) << c.name << " rim " << i;
            EXPECT_NEAR(end.y, next.y, 0.01f) << c.name << " rim " << i;
        }
        // Together they reach every side of the panel, just inside it.
        float x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f;
        for (const ImVec2 q : all) {
            x0 = std::min(x0, q.x);
            x1 = std::max(x1, q.x);
            y0 = std::min(y0, q.y);
            y1 = std::max(y1, q.y);
            // A rim point outside the rectangle would draw light beyond the panel's edge.
            EXPECT_TRUE(c.rect.contains(q)) << c.name;
        }
        // The extremes of all four rims must come within 2 points of the panel's edges; together
        // with the containment check this holds the rims to a narrow band inside the outline.
        EXPECT_LT(x0, c.rect.min.x + 2) << c.name;
        EXPECT_GT(x1, c.rect.max.x - 2) << c.name;
        EXPECT_LT(y0, c.rect.min.y + 2) << c.name;
        EXPECT_GT(y1, c.rect.max.y - 2) << c.name;
    }
}

TEST(RoundedPanel, BaseIsPaintedEvenWithoutAlpha) {
    Headless h;
    h.frame([&] {
        std::vector<ImVec2> path;
        // The path is built with the same rectangle and radii as the panel, so its point count
        // predicts the vertex count of the fill.
        ui::Painter::rounded_rect_path({{0, 0}, {200, 80}}, ui::Radii::same(14), path);
        auto cap = Headless::capture([&] {
            paint_rounded_panel(h.ui.painter(), {{0, 0}, {200, 80}}, ui::Radii::same(14), nullptr,
                                0);
        });
        // One anti-aliased fill: an inner and an outer vertex per point.
        EXPECT_EQ(cap.vertices.size(), path.size() * 2);
    });
}

TEST(RoundedPanel, BackdropShowsThePartUnderThePanel) {
    struct Case {
        std::string_view name;
        Rect backdrop;
        Rect want_uv; // texture coordinates of the panel's corners
    };
    const Rect panel{{100, 100}, {200, 150}};
    // Coordinates are the panel's place within the backdrop rectangle, divided by its size. In the
    // first case x runs from 100/400 = 0.25 to 200/400 = 0.5 and y from 100/300 to 150/300. In the
    // shifted one x starts at (100 - 100)/200 = 0 and y at (100 - 50)/200 = 0.25. An empty
    // rectangle has no size to divide by and falls back to the whole texture.
    const Case cases[] = {
        {"inside the window rectangle", {{0, 0}, {400, 300}}, {{0.25f, 1 / 3.f}, {0.5f, 0.5f}}},
        {"shifted window rectangle", {{100, 50}, {300, 250}}, {{0, 0.25f}, {0.5f, 0.5f}}},
        {"no width: the whole texture", {{0, 0}, {0, 300}}, {{0, 0}, {1, 1}}},
        {"no height: the whole texture", {{0, 0}, {400, 0}}, {{0, 0}, {1, 1}}},
    };
    Headless h;
    // The texels play no part here: the test reads texture coordinates and the texture id, not
    // pixels.
    auto texture = h.ui.textures().upload(
        "ezu-backdrop-test", ui::ColorImage{2, 2, std::vector<Color32>(4)}, ui::Filter::Linear);
    for (const Case& c : cases) {
        Backdrop b{texture, c.backdrop};
        h.frame([&] {
            std::vector<ImVec2> path;
            ui::Painter::rounded_rect_path(panel, ui::Radii::same(10), path);
            auto cap = Headless::capture([&] {
                paint_rounded_panel(h.ui.painter(), panel, ui::Radii::same(10), &b,
                                    panel_style::card);
            });
            // The base is painted first, so its two vertices per path point are the first ones
            // captured. The loop below depends on that order.
            ASSERT_GE(cap.vertices.size(), path.size() * 2) << c.name;
            bool textured = false;
            // Any one command is enough, since the later layers of the card may draw with another
            // texture.
            for (const ImDrawCmd& cmd : cap.commands)
                textured |= cmd.TextureId == texture->id();
            EXPECT_TRUE(textured) << c.name << ": no command draws with the backdrop";
            for (size_t i = 0; i < path.size() * 2; ++i) {
                const ImDrawVert& v = cap.vertices[i];
                // The vertex's place in the panel runs from 0 to 1 and is mapped linearly onto the
                // wanted coordinates. Fringe vertices just outside the panel give values slightly
                // beyond that range and must follow the same line.
                float tx = (v.pos.x - panel.min.x) / panel.width();
                float ty = (v.pos.y - panel.min.y) / panel.height();
                float u = c.want_uv.min.x + tx * (c.want_uv.max.x - c.want_uv.min.x);
                float w = c.want_uv.min.y + ty * (c.want_uv.max.y - c.want_uv.min.y);
                ASSERT_NEAR(v.uv.x, u, 1e-4) << c.name << " vertex " << i;
                ASSERT_NEAR(v.uv.y, w, 1e-4) << c.name << " vertex " << i;
            }
        });
    }
}

TEST(GhostButton, PressedWinsOverHovered) {
    Headless h;
    // The button covers (50, 50) to (210, 90). Setting the cursor anew in each frame keeps it
    // there, so the pointer at (100, 70) is inside it.
    auto draw = [&] {
        ImGui::SetCursorScreenPos({50, 50});
        return Headless::capture(
            [&] { ghost_button(h.ui, ui::uid("ghost"), "Обновить", nullptr, 160, 40); });
    };
    Headless::Capture cap;
    h.frame([&] { cap = draw(); });
    // The base alphas of the three ghost styles, 64, 76 and 96, differ, which makes them a mark of
    // the state that was drawn.
    EXPECT_TRUE(has_color(cap.vertices, black(64))) << "normal";
    h.pointer = {100, 70};
    h.frame([&] { cap = draw(); });
    EXPECT_TRUE(has_color(cap.vertices, black(76))) << "hovered";
    h.button_down = true;
    h.frame([&] { cap = draw(); });
    EXPECT_TRUE(has_color(cap.vertices, black(96))) << "pressed (and hovered)";
    // The pointer is still over the button, so the hovered base must be replaced by the pressed
    // one, not painted along with it.
    EXPECT_FALSE(has_color(cap.vertices, black(76)));
    // The caption in the text colour, centred.
    EXPECT_TRUE(has_color(cap.vertices, Color32::hex(0xEEF0EF)));
}

TEST(CardGlints, NothingWithoutFourColoursOrStrength) {
    const std::vector<Color32> three{Color32::hex(0xFF0000), Color32::hex(0x00FF00),
                                     Color32::hex(0x0000FF)};
    std::vector<Color32> four = three;
    four.push_back(Color32::hex(0xFFFFFF));
    const Rect card{{0, 0}, {200, 120}};
    // Each call breaks one condition: too few colours, no strength, negative strength, no glow
    // width. The last call meets them all and gets its three layers.
    EXPECT_TRUE(card_glint_meshes(card, three, 18, 1, 14).empty());
    EXPECT_TRUE(card_glint_meshes(card, four, 18, 0, 14).empty());
    EXPECT_TRUE(card_glint_meshes(card, four, 18, -1, 14).empty());
    EXPECT_TRUE(card_glint_meshes(card, four, 0, 1, 14).empty());
    EXPECT_EQ(card_glint_meshes(card, four, 18, 1, 14).size(), 3u);
}

TEST(CardGlints, ThreeClosedStripsAroundTheOutline) {
    const std::vector<Color32> palette{Color32::hex(0xC86400), Color32::hex(0x00C864),
                                       Color32::hex(0x6400C8), Color32::hex(0xFFFFFF)};
    // Much wider than tall, radius above half the height: the corners are
    // half circles of radius 20.
    const Rect card{{10, 20}, {310, 60}};
    auto layers = card_glint_meshes(card, palette, 40, 1.0f, 50);
    ASSERT_EQ(layers.size(), 3u);
    // The layers reach 14, 26 and 40 points outwards, and the wider a layer is, the fainter it
    // starts.
    const float widths[] = {0.35f * 40, 0.65f * 40, 1.0f * 40};
    const uint8_t alphas[] = {220, 140, 70};
    for (size_t l = 0; l < 3; ++l) {
        const ui::Mesh& m = layers[l];
        // Each of the 84 outline points has an inner and an outer vertex, and each step to the
        // next point is a quad of two triangles, so six indices.
        ASSERT_EQ(m.vertices.size(), 168u) << "layer " << l;
        ASSERT_EQ(m.indices.size(), 84u * 6) << "layer " << l;
        for (size_t i = 0; i < 84; ++i) {
            // Inner vertices have even numbers and outer ones odd. The inner one carries the
            // colour, the outer one is transparent, so the glow fades out over the strip's width.
            const auto& in = m.vertices[2 * i];
            const auto& out = m.vertices[2 * i + 1];
            EXPECT_EQ(in.color.a, alphas[l]);
            EXPECT_EQ(out.color, Color32::transparent());
            float d = std::hypot(out.pos.x - in.pos.x, out.pos.y - in.pos.y);
            EXPECT_NEAR(d, widths[l], 1e-3) << "layer " << l << " point " << i;
        }
        // The last step joins back to the first point.
        const auto& idx = m.indices;
        // Step 83 starts at vertex 2 * 83 = 166. Its far corners are vertices 0 and 1, not 168 and
        // 169, which do not exist.
        EXPECT_EQ(idx[83 * 6 + 0], 166u);
        EXPECT_EQ(idx[83 * 6 + 2], 0u);
        EXPECT_EQ(idx[83 * 6 + 4], 1u);
    }
    const ui::Mesh& inner = layers[0];
    // Starts at the left end of the top edge, r = 20 from the left.
    EXPECT_FLOAT_EQ(inner.vertices[0].pos.x, 30.f);
    EXPECT_FLOAT_EQ(inner.vertices[0].pos.y, 20.f);
    // The start takes the first palette colour, dimmed to 0.75 and
    // premultiplied by the layer's alpha: 200 * 0.75 * 220 / 255 = 129.4.
    EXPECT_EQ(inner.vertices[0].color, Color32::premultiplied(129, 64, 0, 220));
    // The right edge's first point (index 21) lies on the card's right side.
    EXPECT_FLOAT_EQ(inner.vertices[2 * 21].pos.x, 310.f);
    // The radius takes up the full half height, so the right edge has no length and starts at 20 +
    // 20 = 40, the middle of the side.
    EXPECT_NEAR(inner.vertices[2 * 21].pos.y, 40.f, 1e-4);

    // Strength scales the alpha, never past 255.
    auto strong = card_glint_meshes(card, palette, 40, 2.0f, 50);
    // Doubling gives 440, 280 and 140. The first two are held at 255 and the third fits as it is.
    EXPECT_EQ(strong[0].vertices[0].color.a, 255);
    EXPECT_EQ(strong[1].vertices[0].color.a, 255);
    EXPECT_EQ(strong[2].vertices[0].color.a, 140);
}

TEST(SoftGlow, LayersGrowLargestFirstAndStayFaint) {
    const Rect card{{100, 100}, {300, 200}};
    auto layers = soft_glow_layers(card, ui::Radii::same(14), 18, 2.0f);
    ASSERT_EQ(layers.size(), 12u); // the two smallest round to nothing
    // Going from large to small, each smaller layer is painted over the larger ones, so the glow
    // builds up towards the card.
    for (size_t i = 0; i < layers.size(); ++i) {
        EXPECT_LE(layers[i].color.a, 60) << "layer " << i;
        EXPECT_GT(layers[i].color.a, 0) << "layer " << i;
        if (i > 0) {
            EXPECT_LT(layers[i].rect.width(), layers[i - 1].rect.width());
        }
    }
    // d = 13/14: grows by (d + 0.05) * 18 on every side; dark green at alpha 60.
    float g = (13.f / 14 + 0.05f) * 18;
    // g is about 17.61, so the left edge moves from 100 to about 82.39 and the corner radius grows
    // from 14 to about 31.61 along with it.
    EXPECT_NEAR(layers[0].rect.min.x, 100 - g, 1e-4);
    EXPECT_NEAR(layers[0].radii.nw, 14 + g, 1e-4);
    EXPECT_EQ(layers[0].color, Color32::premultiplied(7, 25, 10, 60));

    // More strength than 2 changes nothing: the count and the colours stay those of the capped
    // layers.
    auto over = soft_glow_layers(card, ui::Radii::same(14), 18, 3.0f);
    ASSERT_EQ(over.size(), layers.size());
    for (size_t i = 0; i < over.size(); ++i)
        EXPECT_EQ(over[i].color, layers[i].color);
    EXPECT_TRUE(soft_glow_layers(card, ui::Radii::same(14), 18, 0.f).empty());
    EXPECT_TRUE(soft_glow_layers(card, ui::Radii::same(14), 18, -1.f).empty());
}

TEST(OfficialBadge, DecodedOnceAndDrawnAsACentredSquare) {
    Headless h;
    h.frame();
    // Counted after a first frame, so that textures made while the interface starts up are not
    // taken for the badge.
    size_t before = h.backend.created();
    Headless::Capture cap;
    h.frame([&] {
        cap = Headless::capture([&] {
            official_badge(h.ui, h.ui.painter(), {{100, 100}, {200, 140}});
        });
    });
    EXPECT_EQ(h.backend.created(), before + 1);
    auto tex = h.ui.textures().find("official-badge");
    ASSERT_TRUE(tex);
    EXPECT_EQ(tex->width(), 256);
    EXPECT_EQ(tex->filter(), ui::Filter::Linear);
    ASSERT_EQ(cap.vertices.size(), 4u);
    // The area is 100 by 40, so the square has a side of 40 and is centred on x = 150, from 130 to
    // 170. Vertices 0 and 2 are opposite corners.
    EXPECT_FLOAT_EQ(cap.vertices[0].pos.x, 130.f);
    EXPECT_FLOAT_EQ(cap.vertices[0].pos.y, 100.f);
    EXPECT_FLOAT_EQ(cap.vertices[2].pos.x, 170.f);
    EXPECT_FLOAT_EQ(cap.vertices[2].pos.y, 140.f);
    h.frame([&] { official_badge(h.ui, h.ui.painter(), {{0, 0}, {64, 64}}); });
    EXPECT_EQ(h.backend.created(), before + 1) << "the badge is uploaded once";
}

TEST(IconButton, TintFollowsHoverAndCursorBecomesAHand) {
    Headless h;
    // A white texel leaves the vertex colour unchanged when the two are multiplied, so the
    // vertices carry the tint alone.
    auto icon = h.ui.textures().upload("icon", ui::ColorImage{1, 1, {Color32::white()}},
                                       ui::Filter::Linear);
    Headless::Capture cap;
    ImGuiMouseCursor cursor = ImGuiMouseCursor_Arrow;
    auto draw = [&] {
        ImGui::SetCursorScreenPos({20, 20});
        cap = Headless::capture([&] {
            ui::Response r = icon_button(h.ui, ui::uid("icon"), icon);
            pointer_cursor_on_hover(h.ui, r);
        });
        // Read inside the frame, because ImGui sets the cursor shape back to the arrow when a new
        // frame begins.
        cursor = ImGui::GetMouseCursor();
    };
    h.frame(draw);
    ASSERT_EQ(cap.vertices.size(), 4u);
    EXPECT_EQ(color_of(cap.vertices[0]), colors::muted);
    EXPECT_FLOAT_EQ(cap.vertices[0].pos.x, 26.f); // 24 x 24 in the middle of 36 x 36
    EXPECT_EQ(cursor, ImGuiMouseCursor_Arrow);
    // The button covers 20 to 56 on both axes, so this point is over it.
    h.pointer = {30, 30};
    h.frame(draw);
    EXPECT_EQ(color_of(cap.vertices[0]), Color32::hex(0x3DDC5A));
    EXPECT_EQ(cursor, ImGuiMouseCursor_Hand);
}

} // namespace
} // namespace ezu
