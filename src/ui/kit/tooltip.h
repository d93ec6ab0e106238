// A hover text on its own opaque plate.
//
// The window's root is drawn without padding, and an ImGui tooltip takes the
// padding in force where it is opened: its fill then hugged the glyphs and a
// long text ran across the cards beside it to the window's edge. Every hover
// text goes through here, with room around it and wrapped to a readable
// width.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ezu::ui {

// Shows `text` as this frame's tooltip, at the pointer unless the caller
// placed the next window first (ImGui::SetNextWindowPos).
void tooltip(std::string_view text);

// The text of the tooltip shown in the frame being drawn (the last one, if
// several were), for a driver that reads the window; none when none was.
std::optional<std::string> tooltip_drawn();

} // namespace ezu::ui
