// The kit's widgets in the real window with the program's theme: a frame
// holding text fields (hint, typed text with the caret, password dots), a
// scroll area scrolled part way with its bar, and a dialog layer with its
// backdrop on top. Saves build/dev/screenshots/ui_kit_widgets.png for a
// person to look at and checks that the layers landed where they were drawn.
//
// Without a display a plain test run skips it; under scripts/test or CI
// (DISPLAY set, or CI=true) a window that cannot open is a failure.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "core/clock.h"
#include "core/fs.h"
#include "test_window.h"
#include "ui/kit/frame.h"
#include "ui/kit/scroll_area.h"
#include "ui/kit/text_field.h"
#include "ui/kit/ui.h"
#include "ui/kit/window.h"
#include "ui/look/theme.h"

namespace ezu {
namespace {

using ui::Color32;
using ui::Rect;

constexpr int kWidth = 720;
constexpr int kHeight = 420;

TEST(KitWidgetsWindow, FieldsFramesScrollingAndADialogLayer) {
    auto window = testing_support::open_test_window("ezu kit widgets", kWidth, kHeight);
    if (!window) {
        if (!testing_support::display_required())
            GTEST_SKIP() << "no display: " << window.error().to_string();
        FAIL() << window.error().to_string();
    }
    ui::Repainter repainter(system_clock());
    auto ui = std::make_unique<ui::Ui>(system_clock(), (*window)->texture_backend(), repainter);
    auto binding = (*window)->bind(*ui, repainter);
    install_theme(*ui);

    std::string empty, login = "frog.player@пример.рф", password = "секрет";
    ui::InputQueue& q = ui->input_queue();
    // Where the last frame drew a widget.
    auto centre = [&](ui::Id id) {
        const auto at = testing_support::widget_centre(*ui, id);
        EXPECT_TRUE(at) << "not drawn";
        return at.value_or(ImVec2{-1, -1});
    };

    for (int frame = 0; frame < 6; ++frame) {
        if (frame == 1) { // areas are hit-tested from the second frame on
            // Focus the password field by a press, as a user would.
            q.pointer_move(centre(ui::uid("w_password")));
            q.pointer_button(ui::PointerButton::Primary, true);
            q.pointer_button(ui::PointerButton::Primary, false);
        }
        if (frame == 4) q.pointer_move(centre(ui::uid("w_ok"))); // over the dialog's button
        (*window)->new_frame();
        ui->begin_frame();
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({float(kWidth), float(kHeight)});
        ImGui::Begin("widgets", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        ImGui::SetCursorScreenPos({24, 24});
        {
            ui::Frame f(*ui,
                        {.fill = Color32::premultiplied(19, 21, 23, 230),
                         .stroke = {1, Color32::premultiplied(42, 46, 51, 204)},
                         .radii = ui::Radii::same(18),
                         .inner_margin = ui::Margin::same(18)},
                        300);
            ui->painter().text(ImGui::GetCursorScreenPos(), ui::Align2::left_top(), "Вход",
                               semibold(20), colors::text);
            ui->allocate_space({10, 26});
            text_field(*ui, ui::uid("w_empty"), empty, ImVec2{0, 40}, {.hint = "Логин или почта"});
            text_field(*ui, ui::uid("w_login"), login, ImVec2{0, 40});
            text_field(*ui, ui::uid("w_password"), password, ImVec2{0, 40}, {.password = true});
        }
        Rect viewport{{360, 24}, {560, 300}};
        ui->painter().rect_filled(viewport, ui::Radii::same(12),
                                  Color32::premultiplied(0, 0, 0, 112));
        {
            ui::ScrollArea area(*ui, ui::uid("w_list"), viewport, {.smooth = false});
            if (frame == 1) area.scroll_to(130);
            ImVec2 o = area.content_origin();
            for (int i = 0; i < 16; ++i) {
                Rect row = Rect::from_min_size({o.x + 10, o.y + 10 + i * 44.f}, {170, 36});
                area.painter().rect_filled(row, ui::Radii::same(8),
                                           Color32::premultiplied(20, 60 + i * 10, 30, 255));
                area.painter().text(row.center(), ui::Align2::center_center(),
                                    fmt::format("Сервер {}", i + 1), proportional(14),
                                    colors::text);
            }
            area.set_content_height(16 * 44 + 20);
        }
        // A dialog layer over the right part: backdrop and a button.
        {
            auto layer = ui->layer_scope(ui::Layer::Dialog);
            ui::Painter dp = ui->layer_painter(ui::Layer::Dialog);
            Rect backdrop{{540, 0}, {float(kWidth), float(kHeight)}};
            ui->interact(backdrop, ui::uid("w_backdrop"));
            dp.rect_filled(backdrop, {}, Color32::premultiplied(0, 0, 0, 160));
            Rect button{{560, 40}, {700, 80}};
            bool hot = ui->interact(button, ui::uid("w_ok")).hovered;
            dp.rect_filled(button, ui::Radii::same(10),
                           hot ? Color32::hex(0x5BE877) : Color32::hex(0x3DDC5A));
            dp.text(button.center(), ui::Align2::center_center(), "Хорошо", semibold(15),
                    Color32::hex(0x06150C));
        }
        ImGui::End();
        (*window)->render(ui->end_frame(), Color32::hex(0x0A0C0B));
        if (frame < 5) (*window)->swap_buffers();
    }
    EXPECT_TRUE(ui->has_focus(ui::uid("w_password")));
    EXPECT_EQ(ui::ScrollArea::state(*ui, ui::uid("w_list")).offset, 130);

    auto shot = (*window)->read_pixels();
    ASSERT_TRUE(shot) << shot.error().to_string();
    (*window)->swap_buffers();
    auto pixel = [&](int x, int y) {
        const uint8_t* p = &shot->pixels[(size_t(y) * shot->width + x) * 4];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    // The hovered dialog button, drawn above the scroll area it overlaps.
    EXPECT_EQ(pixel(690, 60), 0x5BE877u);
    // The backdrop darkens the list beneath it; left of it the list is bright.
    uint32_t under = pixel(550, 150), open = pixel(530, 150);
    EXPECT_LT((under >> 8) & 0xFF, (open >> 8) & 0xFF);

    auto saved = testing_support::save_test_screenshot(*shot, "ui_kit_widgets");
    ASSERT_TRUE(saved) << saved.error().to_string();
    binding.reset();
    ui.reset();
}

} // namespace
} // namespace ezu
