// The accent palette of the selected instance and the re-tint of the
// toolkit's look that follows it.
//
// The five cells start empty and change only when the selected instance
// changes: they are filled from the instance's theme (hover and pressed shades
// derived from the primary colour where the theme gives none) or emptied when
// the instance has no theme. Readers substitute the default colours of an
// empty cell themselves; the re-tint does so for primary and secondary.
//
// Colours come in already parsed (an absent or malformed "#RRGGBB" text is
// simply an absent colour). GUI thread only.
#pragma once

#include <optional>
#include <string>

#include "ui/kit/color.h"
#include "ui/kit/look.h"
#include "ui/kit/ui.h"

namespace ezu {

// An instance's theme colours, each opaque or absent.
struct ThemeColors {
    std::optional<ui::Color32> primary;
    std::optional<ui::Color32> secondary;
    std::optional<ui::Color32> tertiary;
    std::optional<ui::Color32> on_accent;
    std::optional<ui::Color32> base_bg;
};

struct AccentPalette {
    std::optional<ui::Color32> primary;   // the accent
    std::optional<ui::Color32> secondary; // the accent while hovered
    std::optional<ui::Color32> tertiary;  // the accent while pressed
    std::optional<ui::Color32> on_accent; // text and marks on the accent
    std::optional<ui::Color32> base_bg;   // the instance's base background (no default)

    // The cells as readers see them, defaults in place of empty cells.
    ui::Color32 primary_or_default() const;   // #3DDC5A
    ui::Color32 secondary_or_default() const; // #5BE877
    ui::Color32 tertiary_or_default() const;  // #22A84C
    ui::Color32 on_accent_or_default() const; // #06150C

    // Secondary defaults to primary moved 18 % toward white, tertiary to
    // primary times 0.72, each channel truncated.
    static AccentPalette from_theme(const ThemeColors& theme);

    bool operator==(const AccentPalette&) const = default;
};

// The look's accent entries set from the palette: selection, links, hovered
// outline, pressed and open widgets; the window fill from base_bg (at alpha
// 128) or, without one, the global look's.
void retint_look(ui::Look& look, const AccentPalette& palette);

// What the change detection knows of the selected instance.
struct SelectedTheme {
    std::string instance_id;
    std::optional<ThemeColors> theme;
};

// The palette with the id of the instance whose theme is in force.
struct InstanceTheme {
    std::optional<std::string> owner_id;
    AccentPalette palette;
};

// Once per frame, first of all layers: when the selected instance differs
// from the owner (or the selection went away), takes its theme into the
// palette and re-tints the context's look. Returns true in that frame, when
// the instance background must be rebuilt too.
bool apply_instance_theme(InstanceTheme& state, const SelectedTheme* selected, ui::Ui& ui);

} // namespace ezu
