/*
 * Reads the band from the clip rectangle in force, so push clips first.
 */
#include "ui/kit/row_clip.h"

#include <imgui.h>

namespace ezu::ui {

Band visible_band() {
    ImDrawList* list = ImGui::GetWindowDrawList();
    if (!list) return {};
    return {list->GetClipRectMin().y, list->GetClipRectMax().y};
}

} // namespace ezu::ui
