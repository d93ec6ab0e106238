// Colours as the painter takes them: four bytes red, green, blue, alpha with
// red, green and blue already multiplied by alpha (premultiplied). A colour
// whose colour byte exceeds its alpha adds light to what lies beneath.
//
// The conversions here are the only ones pages use: opaque #RRGGBB, stored
// bytes as they are, an unmultiplied sRGB colour converted through linear
// light ("C at alpha a"), "C x a" (every byte times an opacity) and per-byte
// mixing. Every result is truncated to a byte, never rounded, unless a
// function says otherwise.
#pragma once

#include <cstdint>

#include <imgui.h>

namespace ezu::ui {

// x clamped to 0..255 and truncated.
uint8_t u8(float x);

struct Color32 {
    uint8_t r = 0, g = 0, b = 0, a = 0;

    static constexpr Color32 rgb(uint8_t r, uint8_t g, uint8_t b) { return {r, g, b, 255}; }
    // #RRGGBB as one number, opaque.
    static constexpr Color32 hex(uint32_t rgb) {
        return {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), 255};
    }
    // The four stored bytes as they stand.
    static constexpr Color32 premultiplied(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
        return {r, g, b, a};
    }
    // An unmultiplied sRGB colour converted through linear light: each colour
    // byte goes to linear light, is multiplied by a / 255 and goes back to
    // sRGB, rounded to the nearest byte. Alpha 255 leaves the colour as it is;
    // alpha 0 gives fully transparent.
    static Color32 from_unmultiplied(uint8_t r, uint8_t g, uint8_t b, uint8_t a);

    static constexpr Color32 transparent() { return {0, 0, 0, 0}; }
    static constexpr Color32 white() { return {255, 255, 255, 255}; }
    static constexpr Color32 black() { return {0, 0, 0, 255}; }

    // "C at alpha a": this colour's red, green and blue, taken as unmultiplied,
    // at alpha a.
    Color32 at_alpha(uint8_t alpha) const { return from_unmultiplied(r, g, b, alpha); }
    // "C x a": all four bytes times an opacity (0..1), clamped and truncated.
    Color32 times(float opacity) const;
    // The same red, green and blue bytes with another alpha byte.
    constexpr Color32 with_alpha_byte(uint8_t alpha) const { return {r, g, b, alpha}; }

    // ImGui's packed form (the renderer treats it as premultiplied).
    ImU32 packed() const { return IM_COL32(r, g, b, a); }
    static Color32 from_packed(ImU32 c) {
        return {uint8_t(c >> IM_COL32_R_SHIFT), uint8_t(c >> IM_COL32_G_SHIFT),
                uint8_t(c >> IM_COL32_B_SHIFT), uint8_t(c >> IM_COL32_A_SHIFT)};
    }
    ImVec4 to_vec4() const { return {r / 255.f, g / 255.f, b / 255.f, a / 255.f}; }

    bool operator==(const Color32&) const = default;
};

// Each byte moved from p toward q by t: t * q + (1 - t) * p, clamped and
// truncated.
Color32 mix(Color32 p, Color32 q, float t);

// sRGB byte to linear light (0..1) and back (rounded to the nearest byte),
// the transfer curve the unmultiplied conversion uses.
float linear_from_srgb(uint8_t v);
uint8_t srgb_from_linear(float l);

} // namespace ezu::ui
