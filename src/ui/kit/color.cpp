/*
 * Does the byte arithmetic behind premultiplied colours. Unmultiplied colours pass through linear
 * light, by table on the way in and by formula on the way back, and round to nearest. Opacity
 * scaling and mixing work on the stored bytes directly and truncate through one shared clamp.
 */
#include "ui/kit/color.h"

#include <array>
#include <cmath>

namespace ezu::ui {

uint8_t u8(float x) {
    if (!(x > 0)) return 0; // NaN counts as 0
    // Must precede the cast: converting an out-of-range float to a byte is undefined.
    if (x >= 255) return 255;
    return static_cast<uint8_t>(x);
}

namespace {

// Rounding as the sRGB transfer wants it: halves go up.
uint8_t round_byte(float v) {
    float r = std::floor(v + 0.5f);
    return r <= 0 ? 0 : r >= 255 ? 255 : static_cast<uint8_t>(r);
}

const std::array<float, 256>& linear_table() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int s = 0; s < 256; ++s) {
            // The piecewise sRGB curve; the straight part below 10 keeps dark
            // values exact.
            t[s] = s <= 10 ? s / 3294.6f : std::pow((s + 14.025f) / 269.025f, 2.4f);
        }
        return t;
    }();
    return table;
}

} // namespace

float linear_from_srgb(uint8_t v) {
    return linear_table()[v];
}

uint8_t srgb_from_linear(float l) {
    if (!(l > 0)) return 0;
    if (l <= 0.0031308f) return round_byte(3294.6f * l);
    if (l <= 1) return round_byte(269.025f * std::pow(l, 1.f / 2.4f) - 14.025f);
    return 255;
}

Color32 Color32::from_unmultiplied(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    if (a == 255) return {r, g, b, 255};
    if (a == 0) return transparent();
    float k = a / 255.f;
    // White at alpha 128 has k near 0.502 and yields colour bytes of 188, above the alpha.
    return {srgb_from_linear(linear_from_srgb(r) * k), srgb_from_linear(linear_from_srgb(g) * k),
            srgb_from_linear(linear_from_srgb(b) * k), a};
}

Color32 Color32::times(float opacity) const {
    return {u8(r * opacity), u8(g * opacity), u8(b * opacity), u8(a * opacity)};
}

Color32 mix(Color32 p, Color32 q, float t) {
    // A t outside 0..1 extrapolates until u8 clamps it; halfway from 0 to 255 is 127.5, stored as
    // 127.
    auto one = [t](uint8_t x, uint8_t y) { return u8(t * y + (1 - t) * x); };
    return {one(p.r, q.r), one(p.g, q.g), one(p.b, q.b), one(p.a, q.a)};
}

} // namespace ezu::ui
