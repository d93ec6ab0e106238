#include "ui/kit/tooltip.h"

#include <imgui.h>

namespace ezu::ui {

namespace {

const ImVec2 kPadding{10, 6};
// About forty letters of body text: a line the eye takes in at once, and a
// plate that fits beside the play button without reaching the window's edge.
constexpr float kWrapWidth = 320;

// The last tooltip's text and the frame it was shown in (GUI thread only).
struct ShownTip {
    int frame = -1;
    std::string text;
};
ShownTip& shown_tip() {
    static ShownTip tip;
    return tip;
}

} // namespace

void tooltip(std::string_view text) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, kPadding);
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(kWrapWidth);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
    ImGui::PopStyleVar();
    shown_tip() = ShownTip{ImGui::GetFrameCount(), std::string(text)};
}

std::optional<std::string> tooltip_drawn() {
    const ShownTip& tip = shown_tip();
    if (tip.frame != ImGui::GetFrameCount()) return std::nullopt;
    return tip.text;
}

} // namespace ezu::ui
