// The launcher's fonts and global look. The fonts are built into the program:
// Inter in four weights and JetBrains Mono, each split into a Latin key and a
// Cyrillic key, in front of the toolkit's own fonts; three named families
// ("InterMedium", "InterSemiBold", "InterBold") on top of the proportional
// one; five text styles; and the look of the toolkit's own widgets.
// install_theme sets all of it on a GUI context once, at start-up.
//
// Also the colours every page shares, premultiplied as the painter takes them.
#pragma once

#include "ui/kit/color.h"
#include "ui/kit/fonts.h"
#include "ui/kit/look.h"
#include "ui/kit/ui.h"

namespace ezu {

namespace colors {
inline constexpr ui::Color32 text = ui::Color32::hex(0xEEF0EF);
// The one muted grey of the whole window. Lighter than the #6B7175 first
// drawn, and than the #90969A after it: at 9 to 12 px antialiasing leaves
// the strokes of a glyph well short of the colour asked for, and #90969A
// drew at 3.4 to 4.4:1 over the page grounds, below the bar for small text.
inline constexpr ui::Color32 muted = ui::Color32::hex(0xAAB0B4);
// Placeholder hints in fields: darker than the entered text, readable on the
// fields' fill as drawn (#4E5358 read at 2.2:1, #868D91 drew at 3.7:1).
inline constexpr ui::Color32 hint = ui::Color32::hex(0x9CA3A7);
// A step lighter than the #9AA0A2 first drawn: 11 px labels in it drew at
// 4.68:1 on the cards, below the small-text bar.
inline constexpr ui::Color32 detail = ui::Color32::hex(0xA4AAAC);
// The grey of the smallest captions (9 px), where even the muted grey draws
// too faint.
inline constexpr ui::Color32 detail_light = ui::Color32::hex(0xC3C8CB);
inline constexpr ui::Color32 accent = ui::Color32::hex(0x3DDC5A);
inline constexpr ui::Color32 accent_hover = ui::Color32::hex(0x5BE877);
inline constexpr ui::Color32 accent_pressed = ui::Color32::hex(0x22A84C);
inline constexpr ui::Color32 outline_dark = ui::Color32::premultiplied(5, 6, 7, 156);
inline constexpr ui::Color32 warning = ui::Color32::hex(0xE08B6B);
// Fill under white text where the red-orange #C25A3A was first drawn: darker,
// since the glyphs of a 10 px count drawn white on it (or on #B05134) read
// well under 4.5:1; on this one about 5.
inline constexpr ui::Color32 danger_fill = ui::Color32::rgb(140, 60, 38);
inline constexpr ui::Color32 premiere = ui::Color32::hex(0xD9B25A);
} // namespace colors

// The named families.
ui::FontFamily inter_medium();
ui::FontFamily inter_semibold();
ui::FontFamily inter_bold();

inline ui::FontId proportional(float size) {
    return {size, ui::FontFamily::proportional()};
}
inline ui::FontId monospace(float size) {
    return {size, ui::FontFamily::monospace()};
}
inline ui::FontId medium(float size) {
    return {size, inter_medium()};
}
inline ui::FontId semibold(float size) {
    return {size, inter_semibold()};
}
inline ui::FontId bold(float size) {
    return {size, inter_bold()};
}

// The eight font keys over the toolkit's defaults, the proportional and
// monospace lists with Inter and JetBrains Mono in front, and the three named
// families built from the proportional list.
ui::FontDefinitions launcher_font_definitions();

// The global look of the toolkit's widgets with the five text styles.
ui::Look global_look();

// Installs the fonts, the text styles and the global look in the context.
// With `bake_text_styles` the five styles are baked by the first frame;
// without, every size is baked when first drawn (the window, whose first
// frame is the small start-up pill, bakes only what that needs).
void install_theme(ui::Ui& ui, bool bake_text_styles = true);

} // namespace ezu
