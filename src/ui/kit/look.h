// The look of the toolkit's own widgets, as a program states it: fills and
// outlines per widget state, selection, links, backgrounds, window and menu
// shapes, spacing, and the named text styles. apply_look carries it over to
// ImGui's style (whose colours the renderer takes as premultiplied); the
// entries ImGui has no place for stay here for the kit's own widgets to read.
#pragma once

#include <map>
#include <optional>

#include <imgui.h>

#include "ui/kit/color.h"
#include "ui/kit/fonts.h"

namespace ezu::ui {

struct Stroke {
    float width = 0;
    Color32 color;
    bool operator==(const Stroke&) const = default;
};

struct WidgetVisuals {
    Color32 bg_fill;      // background of widgets that have one (check boxes, sliders)
    Color32 weak_bg_fill; // background of buttons
    Stroke bg_stroke;     // outline
    float rounding = 0;
    Stroke fg_stroke; // text and marks
    bool operator==(const WidgetVisuals&) const = default;
};

enum class TextStyle { Small, Body, Monospace, Button, Heading };

struct Look {
    bool dark = true;
    std::optional<Color32> override_text_color; // text drawn without its own colour

    WidgetVisuals noninteractive; // labels, separators, frames
    WidgetVisuals inactive;       // interactive, not hovered
    WidgetVisuals hovered;
    WidgetVisuals active; // pressed
    WidgetVisuals open;   // an open menu or combo box

    Color32 selection_fill;
    Stroke selection_stroke;
    Color32 hyperlink;
    Color32 faint_bg;   // striped rows
    Color32 extreme_bg; // text fields
    Color32 code_bg;

    float window_rounding = 0;
    Color32 window_fill;
    Stroke window_stroke;
    float menu_rounding = 0;
    Color32 panel_fill;

    ImVec2 item_spacing{8, 3};
    ImVec2 button_padding{4, 1};
    float interact_min_height = 18;

    std::map<TextStyle, FontId> text_styles;
};

// Copies the look into ImGui's style. Entries without a counterpart there are
// left to the kit's widgets; ImGui's own colours not named by the look are
// converted to premultiplied form so that everything drawn blends alike.
void apply_look(const Look& look, ImGuiStyle& style);

} // namespace ezu::ui
