#include "ui/shell/title_bar.h"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "ui/kit/id.h"
#include "ui/look/theme.h"

namespace ezu {

namespace {

using ui::u8;

} // namespace

bool window_control_button(ui::Ui& ui, const ui::Rect& rect, int kind, ui::Color32 accent,
                           float a) {
    const ui::Id id = ui::uid(kind == 1 ? "title_bar_close" : "title_bar_minimise");
    const ui::Response r = ui.interact(rect, id);
    ui.focusable(id);
    // The keyboard's focus shows as the pointer's hover would: the buttons
    // are otherwise invisible until the pointer comes near.
    const bool focused = ui.has_focus(id);
    const float h = ui.animate_bool(id.with("hover"), r.hovered || focused, 0.12f);
    const float p = ui.animate_bool(id.with("press"), r.pressed, 0.06f);
    if (r.hovered) ui.set_pointer_hand();

    ui::Painter painter = ui.layer_painter(ui::Layer::Chrome);
    if (a > 0.3f) {
        painter.rect_filled(rect, {},
                            ui::Color32::hex(0x181818).at_alpha(u8(90 * (a - 0.3f) / 0.7f)));
    }
    const float e = std::min(h + 0.6f * p, 1.0f);
    if (e > 0.01f) painter.rect_filled(rect, {}, accent.at_alpha(u8(e * u8(96 * a))));

    const ui::Color32 glyph =
        (r.hovered || focused ? ui::Color32::white() : colors::text).at_alpha(u8(255 * a));
    const float k = 5 - 0.7f * p;
    const ui::Stroke stroke{1.2f + 0.3f * p, glyph};
    const ImVec2 c = rect.center();
    if (kind == 1) {
        painter.line({c.x - k, c.y - k}, {c.x + k, c.y + k}, stroke);
        painter.line({c.x + k, c.y - k}, {c.x - k, c.y + k}, stroke);
    } else {
        painter.line({c.x - k, c.y + 3}, {c.x + k, c.y + 3}, stroke);
    }
    return r.clicked || ui::keyboard_activated(ui, id);
}

void title_bar(ui::Ui& ui, const ui::Rect& frame, std::vector<app::Intent>& intents,
               ViewportCommands& commands) {
    // Above every page, modal and lightbox: the window can always be moved,
    // minimised and closed.
    const auto scope = ui.layer_scope(ui::Layer::Chrome);
    const float x0 = frame.min.x, y0 = frame.min.y, x1 = frame.max.x;
    // The strip leaves the buttons' 88 px free, so a drag never starts on
    // them.
    const ui::Rect strip{{x0, y0}, {x1 - 88, y0 + 18}};
    const ui::Response drag = ui.interact(strip, ui::uid("title_bar_drag"), ui::Sense::drag_only());
    if (drag.dragged) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
    } else if (drag.hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    if (drag.drag_started) commands.start_drag = true;

    const ImVec2 pointer = ImGui::GetIO().MousePos;
    const bool hot = ImGui::IsMousePosValid(&pointer) && pointer.x >= x1 - 228 && pointer.x <= x1 &&
                     pointer.y >= y0 && pointer.y <= y0 + 46;
    const bool focused =
        ui.has_focus(ui::uid("title_bar_minimise")) || ui.has_focus(ui::uid("title_bar_close"));
    const float a = ui.animate_bool(ui::uid("title_bar_controls"), hot || focused, 0.18f);
    if (window_control_button(ui, {{x1 - 88, y0}, {x1 - 44, y0 + 32}}, 0, colors::accent, a))
        commands.minimise = true;
    if (window_control_button(ui, {{x1 - 44, y0}, {x1, y0 + 32}}, 1, ui::Color32::hex(0xE05544), a))
        intents.push_back(app::intent::CloseWindow{});
}

} // namespace ezu
