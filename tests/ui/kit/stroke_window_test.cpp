// Stroked outlines drawn by the real renderer: every point of a rounded
// rectangle's outline is covered, corners included (square, small, large
// and mixed radii, thin and thick strokes). Read back from the window's
// framebuffer, so what the renderer does to the stroke's vertices counts.
//
// Without a display a plain test run skips it; under scripts/test or CI
// (DISPLAY set, or CI=true) a window that cannot open is a failure.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "core/clock.h"
#include "test_window.h"
#include "ui/kit/ui.h"
#include "ui/kit/window.h"

namespace ezu::ui {
namespace {

struct Case {
    Rect rect;
    Radii radii;
    float width;
};

TEST(StrokeWindow, OutlinesAreClosedAtEveryCorner) {
    auto window = testing_support::open_test_window("ezu stroke test", 640, 360);
    if (!window) {
        if (!testing_support::display_required())
            GTEST_SKIP() << "no display: " << window.error().to_string();
        FAIL() << window.error().to_string();
    }
    Repainter repainter(system_clock());
    auto ui = std::make_unique<Ui>(system_clock(), (*window)->texture_backend(), repainter);
    auto binding = (*window)->bind(*ui, repainter);

    const std::vector<Case> cases = {
        {{{20, 20}, {180, 100}}, Radii::same(14), 1.0f},
        {{{220, 20}, {380, 100}}, {0, 14, 28, 6}, 1.0f},
        {{{420, 20}, {600, 100}}, Radii::same(0), 1.0f},
        {{{20, 140}, {180, 220}}, {24, 2, 2, 24}, 1.0f},
        {{{220, 140}, {380, 220}}, {40, 40, 0, 0}, 2.0f},
        {{{420, 140}, {600, 220}}, Radii::same(1.2f), 1.0f},
        {{{20, 260}, {180, 340}}, Radii::same(12.8f).shrink(1.2f), 1.0f},
        {{{220, 260}, {380, 340}}, Radii::same(14), 1.5f},
    };
    for (int frame = 0; frame < 2; ++frame) {
        (*window)->new_frame();
        ui->begin_frame();
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({640, 360});
        ImGui::Begin("stroke", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        Painter p = ui->painter();
        for (const Case& c : cases)
            p.rect_stroke(c.rect, c.radii, {c.width, Color32::white()});
        ImGui::End();
        (*window)->render(ui->end_frame(), Color32::hex(0x000000));
        if (frame == 0) (*window)->swap_buffers();
    }
    auto shot = (*window)->read_pixels();
    ASSERT_TRUE(shot) << shot.error().to_string();
    (*window)->swap_buffers();
    auto lum = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= shot->width || y >= shot->height) return 0;
        return int(shot->pixels[(size_t(y) * shot->width + x) * 4]);
    };

    // Walk the outline as it should be, a quarter point at a time; the
    // brightest pixel within half a point of each place must be lit.
    std::vector<ImVec2> path;
    for (const Case& c : cases) {
        Painter::rounded_rect_path(c.rect, c.radii, path);
        int dark = 0;
        std::string where;
        for (size_t i = 0; i < path.size(); ++i) {
            ImVec2 a = path[i], b = path[(i + 1) % path.size()];
            float len = std::hypot(b.x - a.x, b.y - a.y);
            int steps = std::max(1, int(len * 4));
            for (int s = 0; s < steps; ++s) {
                float t = float(s) / float(steps);
                float x = a.x + (b.x - a.x) * t, y = a.y + (b.y - a.y) * t;
                int best = 0;
                for (int dy = -1; dy <= 0; ++dy)
                    for (int dx = -1; dx <= 0; ++dx)
                        best = std::max(best, lum(int(std::floor(x + 0.5f)) + dx,
                                                  int(std::floor(y + 0.5f)) + dy));
                if (best < 96) {
                    if (dark++ < 4)
                        where += " (" + std::to_string(x) + "," + std::to_string(y) +
                                 ")=" + std::to_string(best);
                }
            }
        }
        EXPECT_EQ(dark, 0) << "rect (" << c.rect.min.x << "," << c.rect.min.y << ") radii "
                           << c.radii.nw << "/" << c.radii.ne << "/" << c.radii.sw << "/"
                           << c.radii.se << " width " << c.width << ":" << where;
    }
    if (const char* keep = std::getenv("EZU_STROKE_SHOT")) {
        auto png = encode_png(*shot);
        if (png) {
            FILE* f = std::fopen(keep, "wb");
            if (f) {
                std::fwrite(png->data(), 1, png->size(), f);
                std::fclose(f);
            }
        }
    }
    binding.reset();
    ui.reset();
}

} // namespace
} // namespace ezu::ui
