// The renderer's layers (ui/kit/layers.h) in a real window: a frame whose
// backdrop is marked and composed from the kept page layer shows the pixels
// the same frame shows drawn straight, glass over the backdrop included;
// a new backdrop picture does not draw the page again; and a frame that
// would draw what the window shows already is not drawn at all.
//
// Without a display a plain test run skips it; under scripts/test or CI
// (DISPLAY set, or CI=true) a window that cannot open is a failure.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "core/clock.h"
#include "test_window.h"
#include "ui/kit/layers.h"
#include "ui/kit/ui.h"
#include "ui/kit/window.h"

namespace ezu::ui {
namespace {

constexpr int kW = 480, kH = 300;

// A picture with detail everywhere, different for each seed: a glass that
// showed a stale or shifted backdrop would not match.
ColorImage stripes(int seed) {
    std::vector<Color32> px(size_t(kW) * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            px[size_t(y) * kW + x] =
                Color32::rgb(uint8_t((x * 3 + seed * 40) & 255), uint8_t((y * 5 + seed * 70) & 255),
                             uint8_t(((x + y) / 7 % 2) * 180 + seed));
    return {kW, kH, std::move(px)};
}

struct Scene {
    bool mark = true;
    // The page's own moving part (a glow's size).
    float glow = 50;
};

// The window's road over a video: base, the backdrop picture, then the
// page: a veil, two glass panels (the second over the first and over a
// text), texts and a glow.
void draw_scene(Ui& ui, const TextureHandle& video, const Scene& s) {
    const Painter p = ui.painter();
    const Rect frame{{0, 0}, {float(kW), float(kH)}};
    p.rect_filled(frame, {}, Color32::hex(0x06080B));
    p.image(video->id(), frame, Rect{{0, 0}, {1, 1}}, Color32::white());
    if (s.mark) mark_backdrop_end(p.draw_list(), video->id());
    p.rect_filled(frame, {}, Color32::premultiplied(8, 10, 15, 115));
    const Color32 tint = Color32::rgb(140, 140, 140);
    auto glass = [&](const Rect& r) {
        const Rect uv{{r.min.x / kW, r.min.y / kH}, {r.max.x / kW, r.max.y / kH}};
        p.rect_textured(r, Radii::same(16), video->id(), uv, tint);
        p.rect_filled(r, Radii::same(16), Color32::premultiplied(0, 0, 0, 60));
        p.rect_stroke(r, Radii::same(16), {1.0f, Color32::premultiplied(40, 40, 40, 90)});
    };
    glass({{30, 30}, {260, 180}});
    p.text({50, 50}, Align2::left_top(), "Сервер онлайн", FontId{22}, Color32::white());
    p.circle_filled({330, 120}, s.glow, Color32::premultiplied(20, 70, 30, 110));
    glass({{180, 120}, {420, 270}});
    p.text({200, 140}, Align2::left_top(), "Играть", FontId{18}, Color32::hex(0x3DDC5A));
}

class LayersWindow : public ::testing::Test {
protected:
    void SetUp() override {
        auto w = testing_support::open_test_window("ezu layers test", kW, kH);
        if (!w) {
            if (!testing_support::display_required())
                GTEST_SKIP() << "no display: " << w.error().to_string();
            FAIL() << w.error().to_string();
        }
        window = std::move(*w);
        ui = std::make_unique<Ui>(system_clock(), window->texture_backend(), repainter);
        binding = window->bind(*ui, repainter);
        video = ui->textures().upload("test-video", stripes(0), Filter::Linear);
        // Baked before the first frame: a size met while drawing is drawn
        // with a stand-in for one frame, which would change the page.
        ui->fonts().preload(FontId{22});
        ui->fonts().preload(FontId{18});
    }
    void TearDown() override {
        video.reset();
        binding.reset();
        ui.reset();
        window.reset();
    }

    // One frame rendered (and swapped unless `keep`); true when drawn.
    bool frame(const Scene& s) {
        window->new_frame();
        ui->begin_frame();
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({float(kW), float(kH)});
        ImGui::Begin("layers", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                         ImGuiWindowFlags_NoSavedSettings);
        draw_scene(*ui, video, s);
        ImGui::End();
        const uint64_t before = window->render_stats().drawn;
        window->render(ui->end_frame(), Color32::rgb(2, 3, 3));
        return window->render_stats().drawn > before;
    }
    RgbaImage shot() {
        auto img = window->read_pixels();
        EXPECT_TRUE(img) << img.error().to_string();
        return img ? std::move(*img) : RgbaImage{};
    }

    Repainter repainter{system_clock()};
    std::unique_ptr<Window> window;
    std::unique_ptr<Ui> ui;
    std::unique_ptr<Window::Binding> binding;
    TextureHandle video;
};

// The largest difference of any channel between two pictures of one size,
// and where it is.
struct Difference {
    int most = 255;
    int x = -1, y = -1;
};
Difference compare(const RgbaImage& a, const RgbaImage& b) {
    Difference d;
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return d;
    d.most = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        const int diff = std::abs(int(a.pixels[i]) - int(b.pixels[i]));
        if (diff > d.most) {
            d.most = diff;
            d.x = int(i / 4 % size_t(a.width));
            d.y = int(i / 4 / size_t(a.width));
        }
    }
    return d;
}

TEST_F(LayersWindow, ComposedFramesShowWhatStraightOnesShow) {
    // The page layer passes through 8-bit texels once: a step of rounding
    // is all the composed frame may differ by.
    constexpr int kRounding = 2;
    for (int seed : {0, 1, 2}) {
        SCOPED_TRACE("backdrop picture " + std::to_string(seed));
        video = ui->textures().upload("test-video", stripes(seed), Filter::Linear);
        ASSERT_TRUE(frame({.mark = true}));
        const RgbaImage composed = shot();
        window->swap_buffers();
        ASSERT_TRUE(frame({.mark = false}));
        const RgbaImage straight = shot();
        window->swap_buffers();
        const Difference d = compare(composed, straight);
        EXPECT_LE(d.most, kRounding) << "at " << d.x << "," << d.y;
        if (d.most > kRounding) {
            (void)testing_support::save_test_screenshot(composed, "layers_composed");
            (void)testing_support::save_test_screenshot(straight, "layers_straight");
        }
    }
}

TEST_F(LayersWindow, OnlyWhatChangedIsDrawn) {
    ASSERT_TRUE(frame({}));
    window->swap_buffers();
    const RenderStats first = window->render_stats();
    EXPECT_EQ(first.page_layers, 1u);
    EXPECT_EQ(first.composed, 1u);

    // Nothing changed: nothing drawn, nothing swapped.
    EXPECT_FALSE(frame({}));
    window->swap_buffers();
    EXPECT_EQ(window->render_stats().skipped, first.skipped + 1);

    // A new backdrop picture under the same page: composed again over the
    // kept page layer.
    video = ui->textures().upload("test-video", stripes(1), Filter::Linear);
    ASSERT_TRUE(frame({}));
    window->swap_buffers();
    EXPECT_EQ(window->render_stats().page_layers, 1u);
    EXPECT_EQ(window->render_stats().composed, 2u);
    // The same pixels replaced in place count as new too.
    ui->textures().update_rows(video, 0, stripes(2));
    ASSERT_TRUE(frame({}));
    window->swap_buffers();
    EXPECT_EQ(window->render_stats().page_layers, 1u);
    EXPECT_EQ(window->render_stats().composed, 3u);

    // The page moved: its layer is drawn again.
    ASSERT_TRUE(frame({.glow = 60}));
    window->swap_buffers();
    EXPECT_EQ(window->render_stats().page_layers, 2u);

    // Exposed, the window draws its unchanged frame again.
    window->note_damaged();
    EXPECT_TRUE(frame({.glow = 60}));
    window->swap_buffers();
    EXPECT_EQ(window->render_stats().page_layers, 2u);

    // Without a mark nothing is kept apart; unchanged frames still rest.
    ASSERT_TRUE(frame({.mark = false}));
    window->swap_buffers();
    EXPECT_FALSE(frame({.mark = false}));
    window->swap_buffers();
    // Read back after a frame left undrawn, the window's picture is whole.
    const RgbaImage rested = shot();
    ASSERT_TRUE(frame({.mark = false, .glow = 61}));
    ASSERT_TRUE(frame({.mark = false}));
    EXPECT_LE(compare(rested, shot()).most, 0);
}

} // namespace
} // namespace ezu::ui
