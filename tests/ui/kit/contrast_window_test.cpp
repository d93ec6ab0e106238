// The readability check measured on the pixels the renderer drew, in a real
// window: a small grey whose colour reads well on paper draws fainter than
// asked and is caught, the same grey at a large size is not; a veil the
// same layer lays over a label counts, a dialog layer over the page does
// not.
//
// Without a display a plain test run skips it; under scripts/test or CI
// (DISPLAY set, or CI=true) a window that cannot open is a failure.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "core/clock.h"
#include "test_window.h"
#include "ui/kit/contrast.h"
#include "ui/kit/ui.h"
#include "ui/kit/window.h"
#include "ui/look/theme.h"

namespace ezu {
namespace {

using ui::Color32;
using ui::Rect;

constexpr int kWidth = 640;
constexpr int kHeight = 360;

TEST(ContrastWindow, FiguresComeFromTheDrawnPixels) {
    auto window = testing_support::open_test_window("ezu contrast test", kWidth, kHeight);
    if (!window) {
        if (!testing_support::display_required())
            GTEST_SKIP() << "no display: " << window.error().to_string();
        FAIL() << window.error().to_string();
    }
    ui::Repainter repainter(system_clock());
    auto ui = std::make_unique<ui::Ui>(system_clock(), (*window)->texture_backend(), repainter);
    auto binding = (*window)->bind(*ui, repainter);
    install_theme(*ui);

    // #7A7A7A on black is 4.9:1 as asked.
    const Color32 grey = Color32::hex(0x7A7A7A);
    const Color32 ground = Color32::hex(0x000000);
    std::vector<ui::ContrastResult> marks;
    for (int frame = 0; frame < 3; ++frame) {
        const bool measured = frame == 2;
        if (measured) ui::contrast_arm();
        (*window)->new_frame();
        ui->begin_frame();
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({float(kWidth), float(kHeight)});
        ImGui::Begin("contrast", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        const ui::Painter p = ui->painter();
        p.text({20, 20}, ui::Align2::left_top(), "small grey", proportional(10), grey);
        p.text({20, 60}, ui::Align2::left_top(), "large grey", proportional(40), grey);
        p.text({20, 140}, ui::Align2::left_top(), "veiled label", proportional(14),
               Color32::white());
        // What a disabled widget lays over its own label.
        p.rect_filled({{10, 130}, {200, 170}}, ui::Radii::same(0),
                      Color32::premultiplied(0, 0, 0, 200));
        p.text({20, 200}, ui::Align2::left_top(), "under a dialog", proportional(14),
               Color32::white());
        ImGui::End();
        {
            // A dialog's dimming in its own layer, over the page's label.
            auto scope = ui->layer_scope(ui::Layer::Dialog);
            ui->layer_painter(ui::Layer::Dialog)
                .rect_filled({{10, 190}, {300, 230}}, ui::Radii::same(0),
                             Color32::premultiplied(0, 0, 0, 200));
        }
        (*window)->render(ui->end_frame(), ground);
        if (measured) marks = ui::contrast_take();
        (*window)->swap_buffers();
    }

    std::map<std::string, ui::ContrastResult> by_text;
    for (const ui::ContrastResult& m : marks)
        by_text[m.text] = m;
    for (const char* text : {"small grey", "large grey", "veiled label", "under a dialog"}) {
        ASSERT_TRUE(by_text.contains(text)) << text;
        EXPECT_TRUE(by_text[text].measured) << text;
    }
    const double asked = ui::contrast_ratio(grey, ground);
    ASSERT_GT(asked, 4.5);
    const ui::ContrastResult& small = by_text["small grey"];
    const ui::ContrastResult& large = by_text["large grey"];
    // Antialiasing keeps a 10 px glyph's strokes short of the colour asked.
    EXPECT_LT(small.ratio, asked - 0.3) << "drawn " << small.ratio;
    EXPECT_FALSE(small.passes()) << small.ratio;
    // At 40 px a stroke's core is the colour itself.
    EXPECT_NEAR(large.ratio, asked, 0.25);
    EXPECT_TRUE(large.passes());
    // White on black under a veil of 200: the label is read through it.
    EXPECT_LT(by_text["veiled label"].ratio, 4.5);
    // The dialog's layer is not part of what the page's label is read on.
    EXPECT_GT(by_text["under a dialog"].ratio, 15);
}

} // namespace
} // namespace ezu
