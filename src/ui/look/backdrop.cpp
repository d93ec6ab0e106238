/*
 * Works on plain 8-bit RGBA buffers and bare numbers, keeping no state between calls. One function
 * fills the fixed-size smoke picture and another picks the part of a texture to draw. The last two
 * belong together: the grey level measured from a picture is what the veil's alpha is worked out
 * from.
 */
#include "ui/look/backdrop.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace ezu::ui {

RgbaImage smoke_backdrop_buffer(const RgbaImage* pic) {
    RgbaImage out;
    out.width = kBackdropWidth;
    out.height = kBackdropHeight;
    out.pixels.resize(size_t(kBackdropWidth) * kBackdropHeight * 4);
    const bool have = pic && pic->width > 0 && pic->height > 0;
    for (int y = 0; y < kBackdropHeight; ++y) {
        for (int x = 0; x < kBackdropWidth; ++x) {
            uint8_t* d = &out.pixels[(size_t(y) * kBackdropWidth + x) * 4];
            if (!have) {
                d[0] = 0x05, d[1] = 0x07, d[2] = 0x0C, d[3] = 255;
                continue;
            }
            // Nearest-pixel sampling by integer division: in a picture 1920 wide, x = 479 reads
            // column 1916.
            const int sx = std::min(x * pic->width / kBackdropWidth, pic->width - 1);
            const int sy = std::min(y * pic->height / kBackdropHeight, pic->height - 1);
            const uint8_t* s = &pic->pixels[(size_t(sy) * pic->width + sx) * 4];
            for (int c = 0; c < 3; ++c)
                d[c] = uint8_t(s[c] * 0.45);
            d[3] = 255;
        }
    }
    return out;
}

CoverUv cover_uv(float tw, float th, float rw, float rh) {
    CoverUv uv;
    if (tw <= 0 || th <= 0) return uv;
    const float m = tw / th;
    const float a = rw / std::max(rh, 1.0f);
    // A picture too wide for the rectangle loses its sides: 2:1 over a square keeps u from 0.25 to
    // 0.75.
    if (m > a) {
        const float c = (1 - a / m) / 2;
        uv.u0 = c;
        uv.u1 = 1 - c;
    } else {
        const float d = (1 - m / a) / 2;
        uv.v0 = d;
        uv.v1 = 1 - d;
    }
    return uv;
}

float light_level(const RgbaImage& picture, size_t max_samples) {
    const size_t n = picture.pixels.size() / 4;
    if (n == 0) return 0;
    const size_t stride = max_samples > 0 && n > max_samples ? n / max_samples : 1;
    std::array<size_t, 256> counts{};
    size_t read = 0;
    for (size_t i = 0; i < n; i += stride, ++read) {
        const uint8_t* p = picture.pixels.data() + i * 4;
        const int luma = (2126 * p[0] + 7152 * p[1] + 722 * p[2]) / 10000;
        ++counts[size_t(std::clamp(luma, 0, 255))];
    }
    // At least one sample is wanted, so empty levels can't end the search. With nine samples at 40
    // and one at 250, the answer is 40.
    const size_t wanted = read - read / 10;
    size_t seen = 0;
    for (size_t level = 0; level < counts.size(); ++level) {
        seen += counts[level];
        if (seen >= wanted) return float(level);
    }
    return 255;
}

uint8_t veil_alpha_for(float light_level, float target, uint8_t at_least) {
    // A NaN level also ends here. Past this line the level is above zero, so the division holds:
    // level 200 with target 100 gives 127.5, rounded up to 128.
    if (!(light_level > target) || target < 0) return at_least;
    const float alpha = 255.0f * (1.0f - target / light_level);
    return std::max(at_least, uint8_t(std::clamp(std::ceil(alpha), 0.0f, 255.0f)));
}

} // namespace ezu::ui
