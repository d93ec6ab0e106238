#include "ui/kit/tooltip.h"

#include <imgui.h>

namespace ezu::ui {

namespace {

const ImVec2 kPadding{10, 6};
// About forty letters of body text: a line the eye takes in at once, and a
// plate that fits beside the play button without reaching the window's edge.
constexpr float kWrapWidth = 320;

} // namespace

void tooltip(std::string_view text) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, kPadding);
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(kWrapWidth);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
    ImGui::PopStyleVar();
}

} // namespace ezu::ui
