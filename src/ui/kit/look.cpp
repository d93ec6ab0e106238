#include "ui/kit/look.h"

#include <algorithm>

namespace ezu::ui {

void apply_look(const Look& look, ImGuiStyle& style) {
    ImGuiStyle fresh;
    if (look.dark) {
        ImGui::StyleColorsDark(&fresh);
    } else {
        ImGui::StyleColorsLight(&fresh);
    }
    // ImGui's stock colours are unmultiplied; the renderer blends
    // premultiplied.
    for (ImVec4& c : fresh.Colors)
        c = ImVec4(c.x * c.w, c.y * c.w, c.z * c.w, c.w);
    for (int i = 0; i < ImGuiCol_COUNT; ++i)
        style.Colors[i] = fresh.Colors[i];

    auto set = [&](ImGuiCol idx, Color32 c) { style.Colors[idx] = c.to_vec4(); };
    Color32 text = look.override_text_color.value_or(look.noninteractive.fg_stroke.color);
    set(ImGuiCol_Text, text);
    set(ImGuiCol_WindowBg, look.window_fill);
    set(ImGuiCol_ChildBg, look.panel_fill);
    // Tooltips stand over page text: in the windows' see-through fill the
    // text under them showed through theirs. Their fill is the same colour,
    // opaque.
    const Color32 fill = look.window_fill;
    const auto unmultiply = [&](uint8_t v) {
        return fill.a == 0 ? uint8_t{0} : uint8_t(std::min(255, v * 255 / fill.a));
    };
    set(ImGuiCol_PopupBg, Color32::rgb(unmultiply(fill.r), unmultiply(fill.g), unmultiply(fill.b)));
    set(ImGuiCol_Border, look.window_stroke.color);
    set(ImGuiCol_BorderShadow, Color32::transparent());
    // ImGui's frames are mostly text fields here.
    set(ImGuiCol_FrameBg, look.extreme_bg);
    set(ImGuiCol_FrameBgHovered, look.extreme_bg);
    set(ImGuiCol_FrameBgActive, look.extreme_bg);
    set(ImGuiCol_Button, look.inactive.weak_bg_fill);
    set(ImGuiCol_ButtonHovered, look.hovered.weak_bg_fill);
    set(ImGuiCol_ButtonActive, look.active.weak_bg_fill);
    set(ImGuiCol_Header, look.open.bg_fill);
    set(ImGuiCol_HeaderHovered, look.hovered.bg_fill);
    set(ImGuiCol_HeaderActive, look.active.bg_fill);
    set(ImGuiCol_CheckMark, look.active.fg_stroke.color);
    set(ImGuiCol_SliderGrab, look.hovered.bg_stroke.color);
    set(ImGuiCol_SliderGrabActive, look.active.bg_stroke.color);
    set(ImGuiCol_Separator, look.noninteractive.bg_stroke.color);
    set(ImGuiCol_SeparatorHovered, look.hovered.bg_stroke.color);
    set(ImGuiCol_SeparatorActive, look.active.bg_stroke.color);
    set(ImGuiCol_TextSelectedBg, look.selection_fill);
    set(ImGuiCol_NavHighlight, look.selection_stroke.color);
    set(ImGuiCol_TableRowBgAlt, look.faint_bg);

    style.WindowRounding = look.window_rounding;
    style.WindowBorderSize = look.window_stroke.width;
    style.ChildRounding = 0;
    style.PopupRounding = look.menu_rounding;
    style.PopupBorderSize = look.window_stroke.width;
    style.FrameRounding = look.inactive.rounding;
    style.FrameBorderSize = look.inactive.bg_stroke.width;
    style.GrabRounding = look.inactive.rounding;
    style.TabRounding = look.inactive.rounding;
    style.ItemSpacing = look.item_spacing;
    // An ImGui frame is as high as its font plus twice the vertical padding;
    // grow the padding where body text would stay under the minimum height.
    auto body = look.text_styles.find(TextStyle::Body);
    float font_height = body != look.text_styles.end() ? body->second.size : 13.f;
    float pad_y = std::max(look.button_padding.y, (look.interact_min_height - font_height) / 2);
    style.FramePadding = ImVec2(look.button_padding.x, pad_y);
}

} // namespace ezu::ui
