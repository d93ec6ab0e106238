// Draws the launcher's built-in pictures and writes them as PNG files into the
// folder given on the command line. Every picture is made here from shapes and
// noise, so the program carries no art from anywhere else. The output is the
// same on every run: noise comes from fixed seeds.
//
//   make_pictures OUT_DIR
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <png.h>

namespace {

struct Rgba {
    float r = 0, g = 0, b = 0, a = 1;
};

Rgba hex(uint32_t rgb, float a = 1.f) {
    return {((rgb >> 16) & 255) / 255.f, ((rgb >> 8) & 255) / 255.f, (rgb & 255) / 255.f, a};
}

Rgba mix(Rgba p, Rgba q, float t) {
    return {p.r + (q.r - p.r) * t, p.g + (q.g - p.g) * t, p.b + (q.b - p.b) * t,
            p.a + (q.a - p.a) * t};
}

float clamp01(float v) {
    return std::clamp(v, 0.f, 1.f);
}
float smoothstep(float e0, float e1, float x) {
    float t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}

// Value noise on an integer lattice with a fixed seed, smoothed, and its
// fractal sum.
float lattice(int x, int y, uint32_t seed) {
    uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u +
                 seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return (h & 0xffffff) / float(0xffffff);
}

float value_noise(float x, float y, uint32_t seed) {
    int xi = static_cast<int>(std::floor(x));
    int yi = static_cast<int>(std::floor(y));
    float fx = x - xi, fy = y - yi;
    float ux = fx * fx * (3 - 2 * fx), uy = fy * fy * (3 - 2 * fy);
    float a = lattice(xi, yi, seed), b = lattice(xi + 1, yi, seed);
    float c = lattice(xi, yi + 1, seed), d = lattice(xi + 1, yi + 1, seed);
    return (a + (b - a) * ux) + ((c + (d - c) * ux) - (a + (b - a) * ux)) * uy;
}

float fbm(float x, float y, uint32_t seed, int octaves = 5) {
    float sum = 0, amp = 0.5f, norm = 0;
    for (int i = 0; i < octaves; ++i) {
        sum += amp * value_noise(x, y, seed + i * 17);
        norm += amp;
        x = x * 2.03f + 11.7f;
        y = y * 2.03f - 5.3f;
        amp *= 0.5f;
    }
    return sum / norm;
}

// A picture in straight (unmultiplied) RGBA floats. Shapes are painted with
// "over" and an anti-aliased edge from their signed distance.
class Canvas {
public:
    Canvas(int w, int h, bool alpha) : w_(w), h_(h), alpha_(alpha), px_(size_t(w) * h) {
        if (alpha) std::fill(px_.begin(), px_.end(), Rgba{0, 0, 0, 0});
    }
    int width() const { return w_; }
    int height() const { return h_; }

    void fill(const std::function<Rgba(float x, float y)>& f) {
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x)
                px_[size_t(y) * w_ + x] = f(x + 0.5f, y + 0.5f);
    }

    // Paints colour c where sd (signed distance, negative inside) says so, with
    // an optional per-pixel colour function; bounds limit the work.
    void shape(float x0, float y0, float x1, float y1, const std::function<float(float, float)>& sd,
               const std::function<Rgba(float, float)>& colour) {
        int ix0 = std::max(0, int(std::floor(x0)) - 2), iy0 = std::max(0, int(std::floor(y0)) - 2);
        int ix1 = std::min(w_, int(std::ceil(x1)) + 2), iy1 = std::min(h_, int(std::ceil(y1)) + 2);
        for (int y = iy0; y < iy1; ++y)
            for (int x = ix0; x < ix1; ++x) {
                float px = x + 0.5f, py = y + 0.5f;
                float cover = clamp01(0.5f - sd(px, py));
                if (cover <= 0) continue;
                Rgba c = colour(px, py);
                c.a *= cover;
                over(px_[size_t(y) * w_ + x], c);
            }
    }
    void shape(float x0, float y0, float x1, float y1, const std::function<float(float, float)>& sd,
               Rgba c) {
        shape(x0, y0, x1, y1, sd, [c](float, float) { return c; });
    }

    // Clears alpha where sd says so (a hole through what was painted).
    void cut(float x0, float y0, float x1, float y1, const std::function<float(float, float)>& sd) {
        int ix0 = std::max(0, int(x0) - 2), iy0 = std::max(0, int(y0) - 2);
        int ix1 = std::min(w_, int(x1) + 2), iy1 = std::min(h_, int(y1) + 2);
        for (int y = iy0; y < iy1; ++y)
            for (int x = ix0; x < ix1; ++x) {
                float cover = clamp01(0.5f - sd(x + 0.5f, y + 0.5f));
                px_[size_t(y) * w_ + x].a *= 1 - cover;
            }
    }

    void circle(float cx, float cy, float r, Rgba c) {
        shape(
            cx - r, cy - r, cx + r, cy + r,
            [=](float x, float y) { return std::hypot(x - cx, y - cy) - r; }, c);
    }
    void ellipse(float cx, float cy, float rx, float ry, Rgba c) {
        shape(cx - rx, cy - ry, cx + rx, cy + ry, ellipse_sd(cx, cy, rx, ry), c);
    }
    static std::function<float(float, float)> ellipse_sd(float cx, float cy, float rx, float ry) {
        return [=](float x, float y) {
            float dx = (x - cx) / rx, dy = (y - cy) / ry;
            float k = std::sqrt(dx * dx + dy * dy);
            return (k - 1) * std::min(rx, ry);
        };
    }
    static std::function<float(float, float)> rounded_box_sd(float x0, float y0, float x1, float y1,
                                                             float r) {
        return [=](float x, float y) {
            float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
            float hx = (x1 - x0) / 2 - r, hy = (y1 - y0) / 2 - r;
            float qx = std::fabs(x - cx) - hx, qy = std::fabs(y - cy) - hy;
            float ox = std::max(qx, 0.f), oy = std::max(qy, 0.f);
            return std::hypot(ox, oy) + std::min(std::max(qx, qy), 0.f) - r;
        };
    }
    static std::function<float(float, float)> capsule_sd(float ax, float ay, float bx, float by,
                                                         float r) {
        return [=](float x, float y) {
            float px = x - ax, py = y - ay, vx = bx - ax, vy = by - ay;
            float t = clamp01((px * vx + py * vy) / (vx * vx + vy * vy));
            return std::hypot(px - vx * t, py - vy * t) - r;
        };
    }
    // Convex polygon, points in either winding.
    static std::function<float(float, float)> polygon_sd(std::vector<std::array<float, 2>> pts) {
        float area = 0;
        for (size_t i = 0; i < pts.size(); ++i) {
            auto& p = pts[i];
            auto& q = pts[(i + 1) % pts.size()];
            area += p[0] * q[1] - q[0] * p[1];
        }
        float sign = area > 0 ? 1.f : -1.f;
        return [pts, sign](float x, float y) {
            float d = -1e9f;
            for (size_t i = 0; i < pts.size(); ++i) {
                auto& p = pts[i];
                auto& q = pts[(i + 1) % pts.size()];
                float ex = q[0] - p[0], ey = q[1] - p[1];
                float len = std::hypot(ex, ey);
                // Outward normal for the polygon's winding.
                float nx = sign * ey / len, ny = -sign * ex / len;
                d = std::max(d, (x - p[0]) * nx + (y - p[1]) * ny);
            }
            return d;
        };
    }
    void capsule(float ax, float ay, float bx, float by, float r, Rgba c) {
        shape(std::min(ax, bx) - r, std::min(ay, by) - r, std::max(ax, bx) + r,
              std::max(ay, by) + r, capsule_sd(ax, ay, bx, by, r), c);
    }
    // A soft light: colour c fading to nothing at radius r.
    void glow(float cx, float cy, float r, Rgba c) {
        shape(
            cx - r, cy - r, cx + r, cy + r,
            [=](float x, float y) { return std::hypot(x - cx, y - cy) - r; },
            [=](float x, float y) {
                float t = 1 - clamp01(std::hypot(x - cx, y - cy) / r);
                Rgba k = c;
                k.a *= t * t;
                return k;
            });
    }
    void rect(int x0, int y0, int x1, int y1, Rgba c) {
        for (int y = std::max(0, y0); y < std::min(h_, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(w_, x1); ++x)
                px_[size_t(y) * w_ + x] = c;
    }

    // The picture made smaller by a whole factor, each pixel the average of
    // its block weighted by alpha, so edges stay smooth without dark fringes.
    Canvas shrunk(int factor) const {
        Canvas out(w_ / factor, h_ / factor, alpha_);
        for (int y = 0; y < out.h_; ++y)
            for (int x = 0; x < out.w_; ++x) {
                Rgba sum{0, 0, 0, 0};
                for (int dy = 0; dy < factor; ++dy)
                    for (int dx = 0; dx < factor; ++dx) {
                        const Rgba& p = px_[size_t(y * factor + dy) * w_ + x * factor + dx];
                        sum.r += p.r * p.a;
                        sum.g += p.g * p.a;
                        sum.b += p.b * p.a;
                        sum.a += p.a;
                    }
                Rgba& o = out.px_[size_t(y) * out.w_ + x];
                o = sum.a > 0 ? Rgba{sum.r / sum.a, sum.g / sum.a, sum.b / sum.a,
                                     sum.a / float(factor * factor)}
                              : Rgba{0, 0, 0, 0};
            }
        return out;
    }

    bool write_png(const std::filesystem::path& path) const {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return false;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        if (setjmp(png_jmpbuf(png))) {
            png_destroy_write_struct(&png, &info);
            std::fclose(f);
            return false;
        }
        png_init_io(png, f);
        png_set_IHDR(png, info, w_, h_, 8, alpha_ ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        int ch = alpha_ ? 4 : 3;
        std::vector<uint8_t> row(size_t(w_) * ch);
        auto byte = [](float v) { return static_cast<uint8_t>(std::lround(clamp01(v) * 255)); };
        for (int y = 0; y < h_; ++y) {
            for (int x = 0; x < w_; ++x) {
                const Rgba& p = px_[size_t(y) * w_ + x];
                row[size_t(x) * ch + 0] = byte(p.r);
                row[size_t(x) * ch + 1] = byte(p.g);
                row[size_t(x) * ch + 2] = byte(p.b);
                if (alpha_) row[size_t(x) * ch + 3] = byte(p.a);
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        return std::fclose(f) == 0;
    }

private:
    static void over(Rgba& dst, const Rgba& src) {
        float a = src.a + dst.a * (1 - src.a);
        if (a <= 0) {
            dst = {0, 0, 0, 0};
            return;
        }
        dst.r = (src.r * src.a + dst.r * dst.a * (1 - src.a)) / a;
        dst.g = (src.g * src.a + dst.g * dst.a * (1 - src.a)) / a;
        dst.b = (src.b * src.a + dst.b * dst.a * (1 - src.a)) / a;
        dst.a = a;
    }

    int w_, h_;
    bool alpha_;
    std::vector<Rgba> px_;
};

// The mascot: a round green frog sitting, centred at (cx, cy), s = its half width.
void frog(Canvas& c, float cx, float cy, float s, bool waving = false) {
    Rgba body = hex(0x3FAE4E), dark = hex(0x1F6B2E), belly = hex(0xBFE7A0), eye = hex(0xF6F8F2);
    // Shadow on the ground.
    c.ellipse(cx, cy + s * 0.78f, s * 0.95f, s * 0.16f, hex(0x000000, 0.25f));
    // Back legs.
    c.ellipse(cx - s * 0.7f, cy + s * 0.5f, s * 0.38f, s * 0.26f, dark);
    c.ellipse(cx + s * 0.7f, cy + s * 0.5f, s * 0.38f, s * 0.26f, dark);
    // Body with a little shading from the top left.
    c.shape(cx - s, cy - s * 0.75f, cx + s, cy + s * 0.8f,
            Canvas::ellipse_sd(cx, cy + s * 0.05f, s * 0.92f, s * 0.72f), [=](float x, float y) {
                float t = clamp01(((x - cx) * 0.4f + (y - cy)) / (s * 1.4f) + 0.5f);
                return mix(hex(0x5BD06A), body, t);
            });
    c.ellipse(cx, cy + s * 0.22f, s * 0.58f, s * 0.45f, belly);
    // Eyes on top.
    for (float side : {-1.f, 1.f}) {
        float ex = cx + side * s * 0.45f, ey = cy - s * 0.55f;
        c.circle(ex, ey, s * 0.3f, body);
        c.circle(ex, ey, s * 0.21f, eye);
        c.circle(ex + side * s * 0.03f, ey + s * 0.02f, s * 0.11f, hex(0x14201A));
        c.circle(ex + side * s * 0.03f - s * 0.04f, ey - s * 0.03f, s * 0.04f, hex(0xFFFFFF));
    }
    // Cheeks and a smile.
    c.ellipse(cx - s * 0.55f, cy - s * 0.05f, s * 0.11f, s * 0.07f, hex(0xF28C8C, 0.8f));
    c.ellipse(cx + s * 0.55f, cy - s * 0.05f, s * 0.11f, s * 0.07f, hex(0xF28C8C, 0.8f));
    c.shape(
        cx - s * 0.4f, cy - s * 0.25f, cx + s * 0.4f, cy + s * 0.15f,
        [=](float x, float y) {
            float r = s * 0.36f, ccx = cx, ccy = cy - s * 0.32f;
            float d = std::fabs(std::hypot(x - ccx, y - ccy) - r) - s * 0.025f;
            return y < cy - s * 0.1f ? std::max(d, (cy - s * 0.1f) - y) : d;
        },
        hex(0x17402A));
    // Front feet.
    c.ellipse(cx - s * 0.3f, cy + s * 0.7f, s * 0.2f, s * 0.1f, body);
    c.ellipse(cx + s * 0.3f, cy + s * 0.7f, s * 0.2f, s * 0.1f, body);
    if (waving) {
        c.capsule(cx + s * 0.75f, cy + s * 0.1f, cx + s * 1.05f, cy - s * 0.35f, s * 0.09f, body);
        c.circle(cx + s * 1.08f, cy - s * 0.42f, s * 0.12f, body);
    }
}

Canvas hero_swamp() {
    Canvas c(1867, 842, false);
    const float w = 1867, h = 842, horizon = h * 0.56f;
    c.fill([=](float x, float y) {
        if (y < horizon) {
            float t = y / horizon;
            Rgba sky = mix(hex(0x0E2A2A), hex(0x6E8C6A), t * t);
            float cloud = smoothstep(0.55f, 0.8f, fbm(x / 380, y / 160, 3));
            sky = mix(sky, hex(0xC9D8B4), cloud * 0.35f * t);
            // Far hills.
            float hill = horizon - 90 - 70 * fbm(x / 420, 0.5f, 9, 3);
            if (y > hill) sky = mix(sky, hex(0x1C3A2B), 0.85f);
            float near = horizon - 30 - 50 * fbm(x / 260, 2.5f, 13, 3);
            if (y > near) sky = hex(0x12291E);
            return sky;
        }
        // Water reflecting the sky, broken by ripples.
        float t = (y - horizon) / (h - horizon);
        Rgba water = mix(hex(0x35513F), hex(0x0A1A14), t);
        float ripple = fbm(x / 90, y / 6, 21, 3);
        water = mix(water, hex(0x9DB59A), smoothstep(0.62f, 0.8f, ripple) * (1 - t) * 0.5f);
        return water;
    });
    // Lily pads, a few in bloom.
    uint32_t seed = 5;
    for (int i = 0; i < 26; ++i) {
        float px = lattice(i, 1, seed) * w,
              py = horizon + 20 + lattice(i, 2, seed) * (h - horizon - 40);
        float depth = (py - horizon) / (h - horizon);
        float rx = 18 + 70 * depth, ry = rx * 0.32f;
        c.shape(px - rx, py - ry, px + rx, py + ry, Canvas::ellipse_sd(px, py, rx, ry),
                [=](float, float y) {
                    return mix(hex(0x2F7A3A), hex(0x5FA856), clamp01((y - py) / ry * 0.5f + 0.5f));
                });
        if (i % 7 == 0) c.circle(px - rx * 0.3f, py - ry * 0.9f, 6 + 8 * depth, hex(0xF2C6D8));
    }
    // Reeds at both sides.
    for (int i = 0; i < 60; ++i) {
        float side = i < 30 ? lattice(i, 3, seed) * 260 : w - lattice(i, 3, seed) * 300;
        float base = h - lattice(i, 4, seed) * 60, top = horizon - 40 - lattice(i, 5, seed) * 220;
        float lean = (lattice(i, 6, seed) - 0.5f) * 60;
        c.capsule(side, base, side + lean, top, 3.5f, hex(0x0F2A17));
        if (i % 3 == 0)
            c.capsule(side + lean * 0.9f, top + 10, side + lean * 0.95f, top + 60, 7,
                      hex(0x4A2E1C));
    }
    // Fireflies.
    for (int i = 0; i < 40; ++i) {
        float fx = lattice(i, 7, seed) * w,
              fy = horizon * 0.4f + lattice(i, 8, seed) * horizon * 0.8f;
        c.glow(fx, fy, 14, hex(0xE8F5A0, 0.7f));
        c.circle(fx, fy, 2, hex(0xFAFFD0));
    }
    return c;
}

Canvas hero_banner() {
    Canvas c(1867, 842, false);
    c.fill([](float x, float y) {
        float t = clamp01((x * 0.6f + y) / 2000);
        Rgba base = mix(hex(0x0B2415), hex(0x071009), t);
        float haze = fbm(x / 500, y / 300, 41);
        return mix(base, hex(0x1E5A33), haze * 0.45f);
    });
    for (int i = 0; i < 7; ++i) {
        float x = 200 + i * 260.f;
        c.shape(x - 300, 0, x + 300, 842,
                Canvas::polygon_sd({{x, 0}, {x + 60, 0}, {x - 240, 842}, {x - 300, 842}}),
                hex(0x3DDC5A, 0.05f));
    }
    for (int i = 0; i < 18; ++i) {
        float bx = lattice(i, 1, 77) * 1867, by = lattice(i, 2, 77) * 842;
        float r = 40 + lattice(i, 3, 77) * 140;
        c.glow(bx, by, r, hex(i % 3 ? 0x3DDC5A : 0xD9B25A, 0.25f));
    }
    frog(c, 1480, 520, 210, true);
    return c;
}

Canvas frog_mascot() {
    Canvas c(512, 512, true);
    frog(c, 256, 280, 200);
    return c;
}

Canvas frog_avatar() {
    Canvas c(1536, 1024, true);
    c.shape(
        0, 0, 1536, 1024, [](float x, float y) { return std::hypot(x - 768, y - 540) - 470; },
        [](float x, float y) {
            float t = clamp01(std::hypot(x - 768, y - 300) / 900);
            return mix(hex(0x2C7A45), hex(0x0E2A1A), t);
        });
    frog(c, 768, 600, 360, true);
    return c;
}

Canvas frog_corner() {
    Canvas c(1698, 926, false);
    c.fill([](float x, float y) {
        float v = clamp01(std::hypot(x - 849, y - 463) / 1100);
        Rgba base = mix(hex(0x15251C), hex(0x060B08), v);
        return mix(base, hex(0x24402F), fbm(x / 300, y / 300, 55) * 0.4f);
    });
    c.glow(1400, 700, 520, hex(0x3DDC5A, 0.22f));
    frog(c, 1380, 760, 330);
    return c;
}

Canvas btn_play() {
    Canvas c(2172, 724, false);
    c.fill([](float, float y) { return mix(hex(0x0B0F0C), hex(0x050706), y / 724); });
    auto pill = Canvas::rounded_box_sd(40, 60, 2132, 664, 302);
    c.shape(40, 60, 2132, 664, pill, [](float, float y) {
        return mix(hex(0x5BE877), hex(0x22A84C), clamp01((y - 60) / 604));
    });
    // Gloss on the upper half.
    c.shape(100, 80, 2072, 340, Canvas::rounded_box_sd(100, 80, 2072, 360, 260),
            [](float, float y) { return hex(0xFFFFFF, 0.22f * (1 - clamp01((y - 80) / 280))); });
    // The play triangle.
    c.shape(820, 212, 1380, 512, Canvas::polygon_sd({{900, 212}, {1340, 362}, {900, 512}}),
            hex(0x06150C));
    return c;
}

Canvas icon(int kind) {
    Canvas c(128, 128, true);
    Rgba white = hex(0xFFFFFF);
    if (kind == 0) {
        // A game pad: rounded body with two grips and two eye holes.
        c.shape(10, 30, 118, 100, Canvas::rounded_box_sd(14, 32, 114, 92, 28), white);
        c.circle(30, 88, 16, white);
        c.circle(98, 88, 16, white);
        c.cut(30, 48, 58, 76, [](float x, float y) { return std::hypot(x - 46, y - 62) - 10; });
        c.cut(70, 48, 98, 76, [](float x, float y) { return std::hypot(x - 82, y - 62) - 10; });
    } else if (kind == 1) {
        // A speech bubble with a check-like stroke through it.
        c.shape(12, 14, 116, 102, Canvas::rounded_box_sd(12, 14, 116, 98, 26), white);
        c.shape(20, 86, 60, 120, Canvas::polygon_sd({{28, 90}, {56, 90}, {26, 118}}), white);
        c.cut(30, 36, 100, 80, Canvas::capsule_sd(38, 44, 58, 72, 6));
        c.cut(30, 36, 100, 80, Canvas::capsule_sd(58, 72, 90, 40, 6));
    } else {
        // A paper plane.
        c.shape(8, 20, 120, 110, Canvas::polygon_sd({{10, 60}, {118, 20}, {92, 108}}), white);
        c.cut(40, 40, 118, 100, Canvas::capsule_sd(50, 72, 116, 24, 3));
        c.shape(44, 66, 70, 106, Canvas::polygon_sd({{50, 72}, {64, 86}, {52, 104}}),
                hex(0xD8DDE0));
    }
    return c;
}

// A player skin in the usual 64 x 64 layout: head, body, arms and legs with
// their six faces each; the overlay layer stays transparent.
Canvas default_skin() {
    Canvas c(64, 64, true);
    Rgba skin = hex(0xC68E6A), hair = hex(0x3B2A1E), shirt = hex(0x2E8B57), pants = hex(0x2F3A4A),
         shoe = hex(0x1E1E1E), eye = hex(0xFFFFFF), iris = hex(0x2F5E9E);
    // Head (8 x 8 faces) at (0,0)-(32,16).
    c.rect(8, 0, 24, 8, hair);   // top, bottom
    c.rect(16, 0, 24, 8, skin);  // bottom of the head
    c.rect(0, 8, 32, 16, skin);  // right, front, left, back
    c.rect(0, 8, 32, 10, hair);  // hair line all round
    c.rect(24, 8, 32, 16, hair); // back of the head
    c.rect(9, 12, 11, 13, eye);
    c.rect(10, 12, 11, 13, iris);
    c.rect(13, 12, 15, 13, eye);
    c.rect(13, 12, 14, 13, iris);
    c.rect(11, 14, 13, 15, hex(0x8A5A44));
    // Body at (16,16)-(40,32).
    c.rect(20, 16, 36, 20, shirt);
    c.rect(16, 20, 40, 32, shirt);
    c.rect(16, 30, 40, 32, pants);
    // Right arm (40,16)-(56,32), left arm (32,48)-(48,64).
    c.rect(44, 16, 52, 20, shirt);
    c.rect(40, 20, 56, 32, shirt);
    c.rect(40, 28, 56, 32, skin);
    c.rect(36, 48, 44, 52, shirt);
    c.rect(32, 52, 48, 64, shirt);
    c.rect(32, 60, 48, 64, skin);
    // Right leg (0,16)-(16,32), left leg (16,48)-(32,64).
    c.rect(4, 16, 12, 20, pants);
    c.rect(0, 20, 16, 32, pants);
    c.rect(0, 30, 16, 32, shoe);
    c.rect(20, 48, 28, 52, pants);
    c.rect(16, 52, 32, 64, pants);
    c.rect(16, 62, 32, 64, shoe);
    return c;
}

Canvas logo() {
    Canvas c(256, 256, true);
    c.shape(
        0, 0, 256, 256, [](float x, float y) { return std::hypot(x - 128, y - 128) - 120; },
        [](float x, float y) { return mix(hex(0x1C5C32), hex(0x0A2414), clamp01((x + y) / 512)); });
    c.shape(
        0, 0, 256, 256,
        [](float x, float y) { return std::fabs(std::hypot(x - 128, y - 128) - 110) - 5; },
        hex(0x3DDC5A));
    // A lily pad with a notch, and two frog eyes peeking over it.
    c.ellipse(128, 160, 74, 40, hex(0x5BE877));
    c.cut(128, 120, 210, 162, Canvas::polygon_sd({{128, 160}, {210, 120}, {210, 150}}));
    for (float side : {-1.f, 1.f}) {
        c.circle(128 + side * 30, 104, 24, hex(0x3FAE4E));
        c.circle(128 + side * 30, 102, 15, hex(0xF6F8F2));
        c.circle(128 + side * 32, 104, 7, hex(0x14201A));
    }
    return c;
}

// The program's icon for the window and the tray: the logo at 64 x 64.
Canvas program_icon() {
    return logo().shrunk(4);
}

Canvas official_badge() {
    Canvas c(256, 256, true);
    // A rosette: a circle with sixteen rounded points, gold to green, and a check mark.
    c.shape(
        0, 0, 256, 256,
        [](float x, float y) {
            float dx = x - 128, dy = y - 128;
            float ang = std::atan2(dy, dx);
            float r = 104 + 10 * std::cos(16 * ang);
            return (std::hypot(dx, dy) - r) * 0.9f;
        },
        [](float x, float y) { return mix(hex(0xF2D27A), hex(0xC8962E), clamp01((x + y) / 400)); });
    c.shape(
        0, 0, 256, 256, [](float x, float y) { return std::hypot(x - 128, y - 128) - 82; },
        [](float, float y) { return mix(hex(0x3DDC5A), hex(0x1E8E3E), clamp01(y / 256)); });
    c.capsule(88, 130, 116, 158, 11, hex(0xFFFFFF));
    c.capsule(116, 158, 170, 100, 11, hex(0xFFFFFF));
    return c;
}

// The picture behind the "smoke" backdrop: dark wisps drifting over near black.
Canvas default_background() {
    Canvas c(1536, 1024, false);
    c.fill([](float x, float y) {
        float wx = x / 420, wy = y / 300;
        float warp = fbm(wx, wy, 101, 4);
        float smoke = fbm(wx + 1.8f * warp, wy + 1.2f * warp, 202);
        float wisps = smoothstep(0.45f, 0.8f, smoke);
        float v = clamp01(std::hypot(x - 768, y - 420) / 1100);
        Rgba base = mix(hex(0x101614), hex(0x040605), v);
        Rgba tint = mix(hex(0x2A3A33), hex(0x3D6B4C), fbm(x / 900, y / 900, 303, 3));
        return mix(base, tint, wisps * 0.8f);
    });
    return c;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_pictures OUT_DIR\n");
        return 2;
    }
    std::filesystem::path out = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    struct Job {
        const char* name;
        std::function<Canvas()> make;
    };
    const Job jobs[] = {
        {"ezu-asset-hero-swamp", hero_swamp},
        {"ezu-asset-hero-banner", hero_banner},
        {"ezu-asset-frog-mascot", frog_mascot},
        {"ezu-asset-frog-avatar", frog_avatar},
        {"ezu-asset-frog-corner", frog_corner},
        {"ezu-asset-btn-play", btn_play},
        {"ezu-asset-icon-discord", [] { return icon(0); }},
        {"ezu-asset-icon-vk", [] { return icon(1); }},
        {"ezu-asset-icon-telegram", [] { return icon(2); }},
        {"ezu-asset-default-steve", default_skin},
        {"ezu-asset-logo", logo},
        {"ezu-program-icon", program_icon},
        {"official-badge", official_badge},
        {"default-background", default_background},
    };
    for (const Job& job : jobs) {
        Canvas canvas = job.make();
        std::filesystem::path file = out / (std::string(job.name) + ".png");
        if (!canvas.write_png(file)) {
            std::fprintf(stderr, "make_pictures: cannot write %s\n", file.c_str());
            return 1;
        }
    }
    return 0;
}
