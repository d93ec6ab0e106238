/*
 * Turns an instance's theme into accent colours and writes them into the toolkit's look. A change
 * of selection drives it: the new palette is stored with its owner's id, then a copy of the
 * current look is re-tinted and set back. Cells left empty are resolved to defaults when read, so
 * an instance without a theme goes through the same re-tint.
 */
#include "ui/look/palette.h"

#include "ui/look/theme.h"

namespace ezu {

using ui::Color32;

namespace {

// P at alpha a with each channel times a / 255, truncated (plain, not through
// linear light).
Color32 scaled_alpha(Color32 c, int a) {
    // The channels are scaled along with alpha because the colour is stored premultiplied: #3DDC5A
    // at 77 becomes 18, 66, 27, 77.
    return Color32::premultiplied(uint8_t(c.r * a / 255), uint8_t(c.g * a / 255),
                                  uint8_t(c.b * a / 255), uint8_t(a));
}

} // namespace

Color32 AccentPalette::primary_or_default() const {
    return primary.value_or(colors::accent);
}
Color32 AccentPalette::secondary_or_default() const {
    return secondary.value_or(colors::accent_hover);
}
Color32 AccentPalette::tertiary_or_default() const {
    return tertiary.value_or(colors::accent_pressed);
}
Color32 AccentPalette::on_accent_or_default() const {
    return on_accent.value_or(Color32::hex(0x06150C));
}

AccentPalette AccentPalette::from_theme(const ThemeColors& theme) {
    AccentPalette p;
    p.primary = theme.primary;
    p.secondary = theme.secondary;
    // Shades are derived only from a primary the theme gives; without one the cell stays empty and
    // readers get the default. A channel of 100 lifts to 127.9 here and dims to 72 for the
    // tertiary.
    if (!p.secondary && p.primary) {
        auto lift = [](uint8_t c) { return ui::u8(c + (255 - c) * 0.18f); };
        p.secondary = Color32::rgb(lift(p.primary->r), lift(p.primary->g), lift(p.primary->b));
    }
    p.tertiary = theme.tertiary;
    if (!p.tertiary && p.primary) {
        auto dim = [](uint8_t c) { return ui::u8(c * 0.72f); };
        p.tertiary = Color32::rgb(dim(p.primary->r), dim(p.primary->g), dim(p.primary->b));
    }
    p.on_accent = theme.on_accent;
    p.base_bg = theme.base_bg;
    return p;
}

void retint_look(ui::Look& look, const AccentPalette& palette) {
    const Color32 p = palette.primary_or_default();
    const Color32 q = palette.secondary_or_default();
    look.selection_fill = scaled_alpha(p, 77);
    look.selection_stroke = {2.0f, p};
    look.hyperlink = p;
    look.hovered.bg_stroke = {1.2f, q};
    look.active.bg_stroke = {1.5f, p};
    look.active.fg_stroke = {1.5f, p};
    look.active.bg_fill = look.active.weak_bg_fill = scaled_alpha(p, 31);
    look.open.bg_stroke = {1.0f, p};
    look.open.bg_fill = look.open.weak_bg_fill = scaled_alpha(p, 31);
    // Without a base colour the window fill goes back to the global look, so
    // one instance's tint never stays on for the next.
    look.window_fill = palette.base_bg
                           ? Color32::premultiplied(palette.base_bg->r, palette.base_bg->g,
                                                    palette.base_bg->b, 128)
                           : global_look().window_fill;
}

bool apply_instance_theme(InstanceTheme& state, const SelectedTheme* selected, ui::Ui& ui) {
    // Only ids are compared, so other colours under the same id change nothing. With no selection
    // and no owner, as at the start, the look is left alone.
    if (selected ? state.owner_id == selected->instance_id : !state.owner_id) return false;
    state.owner_id = selected ? std::optional<std::string>(selected->instance_id) : std::nullopt;
    state.palette =
        selected && selected->theme ? AccentPalette::from_theme(*selected->theme) : AccentPalette{};
    // Starting from the current look keeps the entries that the re-tint does not write.
    ui::Look look = ui.look();
    retint_look(look, state.palette);
    ui.set_look(std::move(look));
    return true;
}

} // namespace ezu
