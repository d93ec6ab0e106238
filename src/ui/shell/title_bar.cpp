#include "ui/shell/title_bar.h"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "ui/kit/contrast.h"
#include "ui/kit/id.h"
#include "ui/look/theme.h"

namespace ezu {

namespace {

using ui::u8;

// The buttons' plate at rest and near the pointer (alpha of black).
constexpr float kRestPlate = 150;
constexpr float kHotPlate = 190;

} // namespace

bool window_control_button(ui::Ui& ui, const ui::Rect& rect, int kind, ui::Color32 accent,
                           float a) {
    const ui::Id id = ui::uid(kind == 1 ? "title_bar_close" : "title_bar_minimise");
    const ui::Response r = ui.interact(rect, id);
    ui.focusable(id);
    // The keyboard's focus shows as the pointer's hover would.
    const bool focused = ui.has_focus(id);
    const float h = ui.animate_bool(id.with("hover"), r.hovered || focused, 0.12f);
    const float p = ui.animate_bool(id.with("press"), r.pressed, 0.06f);
    if (r.hovered) ui.set_pointer_hand();

    ui::Painter painter = ui.layer_painter(ui::Layer::Chrome);
    // At rest the buttons stand on a faint plate of their own, so that −
    // and ✕ show over any backdrop, a bright picture too; near the pointer
    // the plate darkens.
    const uint8_t plate = u8(kRestPlate + (kHotPlate - kRestPlate) * a);
    painter.rect_filled(rect, {}, ui::Color32::premultiplied(0, 0, 0, plate));
    const float e = std::min(h + 0.6f * p, 1.0f);
    if (e > 0.01f) painter.rect_filled(rect, {}, accent.at_alpha(u8(e * u8(96 * a))));

    const ui::Color32 glyph = r.hovered || focused ? ui::Color32::white() : colors::text;
    const float k = 5 - 0.7f * p;
    const ui::Stroke stroke{1.2f + 0.3f * p, glyph};
    const ImVec2 c = rect.center();
    const ui::Rect ink = ui::Rect::from_center_size(c, {2 * k + 4, 2 * k + 4});
    const bool marked = ui::contrast_armed() &&
                        ui::contrast_mark(painter.draw_list(), ink, painter.clip_rect(), glyph, 0,
                                          kind == 1 ? "icon window close" : "icon window minimise");
    if (kind == 1) {
        painter.line({c.x - k, c.y - k}, {c.x + k, c.y + k}, stroke);
        painter.line({c.x + k, c.y - k}, {c.x - k, c.y + k}, stroke);
    } else {
        painter.line({c.x - k, c.y + 3}, {c.x + k, c.y + 3}, stroke);
    }
    if (marked) ui::contrast_drawn(painter.draw_list());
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
