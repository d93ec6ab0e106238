// The shared painters and widgets that give every page one look: glass
// panels over the blurred backdrop with thin light rims, the secondary
// ("ghost") button, the coloured glow around server cards, the soft green
// halo behind them, the badge of official instances, the hover and press
// animation of custom widgets, the square icon button and the small grey
// caption. All are immediate: called every frame with the current geometry,
// keeping nothing but the GUI context's animations and temporary memory.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "ui/kit/painter.h"
#include "ui/kit/textures.h"
#include "ui/kit/ui.h"

namespace ezu {

// The blurred window backdrop and the window rectangle the texture covers;
// a glass panel shows the part of it under itself.
struct Backdrop {
    ui::TextureHandle texture;
    ui::Rect rect;
    // What the window's veil leaves of the backdrop's light: glass shows the
    // picture behind it as dark as the window around it shows it, never the
    // bright picture under the veil.
    ui::Color32 tint = ui::Color32::white();
};

// Panel style words, eight bytes from the least significant: tint red,
// green, blue, alpha (no tint when alpha is 0); alpha of the black base
// (always drawn); top rim strength; outline strength; side rim strength.
namespace panel_style {
inline constexpr uint64_t card = 0x0058002A06140C08;
inline constexpr uint64_t inset = 0x0044003606100806;
inline constexpr uint64_t ghost_normal = 0x4060604006140C08;
inline constexpr uint64_t ghost_hovered = 0x5078784C06140C08;
inline constexpr uint64_t ghost_pressed = 0x6090906006140C08;
} // namespace panel_style

// A panel's rim along one side: a line 1.1 px inside the outline over the
// side's straight edge and half of each corner beside it, so that the four
// rims meet around the corners (a button with round ends included).
enum class PanelSide : uint8_t { Top, Right, Bottom, Left };
std::vector<ImVec2> panel_rim(const ui::Rect& rect, const ui::Radii& radii, PanelSide side);

// Paints, in order: the backdrop under the rect (when given), the black base,
// the tint, the side rims, the top rim, the outline.
void paint_rounded_panel(const ui::Painter& painter, const ui::Rect& rect, const ui::Radii& radii,
                         const Backdrop* backdrop, uint64_t style);

enum class GhostState { Normal, Hovered, Pressed };
// What the ghost button draws in one state: a panel of radius 14 in the
// state's style with the caption centred ("InterSemiBold" 15, text colour).
void paint_ghost_button(const ui::Painter& painter, const ui::Rect& rect, std::string_view caption,
                        const Backdrop* backdrop, GhostState state);
// Takes exactly width x height in the layout; pressed wins over hovered.
// Clicks are the caller's business.
ui::Response ghost_button(ui::Ui& ui, ui::Id id, std::string_view caption, const Backdrop* backdrop,
                          float width, float height);

// The three glow layers around a rounded card (empty when the palette has
// fewer than four colours or the strength is not above 0): meshes of 84
// outline points, each an inner vertex on the outline coloured along it and
// an outer one pushed out by the layer width, fully transparent.
std::vector<ui::Mesh> card_glint_meshes(const ui::Rect& rect, std::span<const ui::Color32> palette,
                                        float band_width, float strength, float radius);
void paint_card_glints(const ui::Painter& painter, const ui::Rect& rect,
                       std::span<const ui::Color32> palette, float band_width, float strength,
                       float radius);

// The soft green halo: up to 13 growing translucent rounded rectangles,
// largest first, each alpha at most 60.
struct GlowLayer {
    ui::Rect rect;
    ui::Radii radii;
    ui::Color32 color;
};
std::vector<GlowLayer> soft_glow_layers(const ui::Rect& rect, const ui::Radii& radii, float spread,
                                        float intensity);
void paint_soft_glow(const ui::Painter& painter, const ui::Rect& rect, const ui::Radii& radii,
                     float spread, float intensity);

// The official badge, a square of side min(width, height) centred in rect.
// Its picture is decoded on first use and kept for the life of the context;
// if it does not decode, nothing is drawn and the next call tries again.
void official_badge(ui::Ui& ui, const ui::Painter& painter, const ui::Rect& rect);

struct HoverPress {
    float hover = 0; // toward 1 while hovered, over 0.12 s
    float press = 0; // toward 1 while held down on, over 0.06 s
};
// The pointing hand while hovered, and the two animated amounts of the
// widget (kept under ids derived from the response's id).
HoverPress pointer_cursor_on_hover(ui::Ui& ui, const ui::Response& response);

// A 36 x 36 button with the icon in its middle 24 x 24, tinted green while
// hovered and grey otherwise.
ui::Response icon_button(ui::Ui& ui, ui::Id id, const ui::TextureHandle& icon);

// A small grey caption (size 10) in the layout.
void muted_caption(ui::Ui& ui, std::string_view text);

} // namespace ezu
