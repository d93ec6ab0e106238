#include "ui/look/backdrop.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ezu::ui {

namespace {

// One directional pass over `lines` lines of `length` elements, element i
// of line l at (l * line_step + i * step) pixels.
void blur_lines(std::span<uint8_t> px, const std::vector<uint8_t>& src, int lines, int length,
                size_t line_step, size_t step, int r) {
    const int window = 2 * r + 1;
    for (int l = 0; l < lines; ++l) {
        const size_t base = size_t(l) * line_step;
        auto at = [&](int i) { return (base + size_t(std::clamp(i, 0, length - 1)) * step) * 4; };
        for (int c = 0; c < 4; ++c) {
            uint32_t sum = 0;
            for (int k = -r; k <= r; ++k)
                sum += src[at(k) + c];
            for (int i = 0; i < length; ++i) {
                px[(base + size_t(i) * step) * 4 + c] = uint8_t(sum / window);
                sum += src[at(i + r + 1) + c];
                sum -= src[at(i - r) + c];
            }
        }
    }
}

} // namespace

void box_blur_rgba(std::span<uint8_t> px, int w, int h, int r, int passes) {
    if (w <= 0 || h <= 0 || r <= 0 || px.size() < size_t(w) * h * 4) return;
    std::vector<uint8_t> copy;
    for (int p = 0; p < passes; ++p) {
        copy.assign(px.begin(), px.end());
        blur_lines(px, copy, h, w, size_t(w), 1, r);
        copy.assign(px.begin(), px.end());
        blur_lines(px, copy, w, h, 1, size_t(w), r);
    }
}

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

RgbaImage custom_backdrop_copy(const RgbaImage& pic) {
    const double s = std::min(480.0 / std::max(pic.width, 1), 1.0);
    RgbaImage out;
    out.width = std::max(int(std::round(pic.width * s)), 8);
    out.height = std::max(int(std::round(pic.height * s)), 8);
    out.pixels.resize(size_t(out.width) * out.height * 4);
    if (pic.width <= 0 || pic.height <= 0) return out;
    for (int y = 0; y < out.height; ++y) {
        const int sy = std::min(int(pic.height * (y + 0.5) / out.height), pic.height - 1);
        for (int x = 0; x < out.width; ++x) {
            const int sx = std::min(int(pic.width * (x + 0.5) / out.width), pic.width - 1);
            std::copy_n(&pic.pixels[(size_t(sy) * pic.width + sx) * 4], 4,
                        &out.pixels[(size_t(y) * out.width + x) * 4]);
        }
    }
    return out;
}

CoverUv cover_uv(float tw, float th, float rw, float rh) {
    CoverUv uv;
    if (tw <= 0 || th <= 0) return uv;
    const float m = tw / th;
    const float a = rw / std::max(rh, 1.0f);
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

} // namespace ezu::ui
