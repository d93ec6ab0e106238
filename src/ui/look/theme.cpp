/*
 * Builds the font definitions and the widget look as plain values, and install_theme then hands
 * both to the GUI context. The font keys come first, the built-in lists take them in front, and
 * the named families are built last from the finished proportional list, so that order has to
 * stay. The text styles in the look refer to those families, which ties the two halves together.
 */
#include "ui/look/theme.h"

#include "ui/kit/embedded.h"

namespace ezu {

using ui::Color32;
using ui::GlyphRanges;

// Registration and lookup both go through this function, so the family's name is spelled in one
// place.
ui::FontFamily inter_medium() {
    return ui::FontFamily::named("InterMedium");
}
ui::FontFamily inter_semibold() {
    return ui::FontFamily::named("InterSemiBold");
}
ui::FontFamily inter_bold() {
    return ui::FontFamily::named("InterBold");
}

ui::FontDefinitions launcher_font_definitions() {
    // 1. The toolkit's defaults.
    ui::FontDefinitions defs = ui::FontDefinitions::toolkit_defaults();
    // 2. The eight keys. One file serves a Latin key and a Cyrillic key, so
    // that a family's list decides which weight draws each script.
    auto files = ui::embedded_fonts();
    auto file = [&](std::string_view name) { return ui::find_embedded(files, name); };
    defs.fonts["Inter-400"] = {file("Inter-Regular"), GlyphRanges::latin()};
    defs.fonts["Inter-500"] = {file("Inter-Medium"), GlyphRanges::latin()};
    defs.fonts["Inter-600"] = {file("Inter-SemiBold"), GlyphRanges::latin()};
    defs.fonts["Inter-700"] = {file("Inter-Bold"), GlyphRanges::latin()};
    defs.fonts["Inter-cyr-400"] = {file("Inter-Regular"), GlyphRanges::cyrillic()};
    defs.fonts["Inter-cyr-600"] = {file("Inter-SemiBold"), GlyphRanges::cyrillic()};
    defs.fonts["JBMono-400"] = {file("JetBrainsMono-Regular"), GlyphRanges::latin()};
    defs.fonts["JBMono-cyr-400"] = {file("JetBrainsMono-Regular"), GlyphRanges::cyrillic()};
    // 3. In front of the two built-in lists.
    auto& prop = defs.families[ui::FontFamily::proportional()];
    prop.insert(prop.begin(), {"Inter-400", "Inter-cyr-400"});
    // This lookup may add a key while prop is still read below, so the container has to keep
    // references to its values valid.
    auto& mono = defs.families[ui::FontFamily::monospace()];
    mono.insert(mono.begin(), {"JBMono-400", "JBMono-cyr-400"});
    // 4. The named families over the proportional list.
    const std::vector<std::string> base = prop;
    // The Cyrillic keys exist only in 400 and 600, so the medium family pairs Latin 500 with
    // Cyrillic 400, and the bold one Latin 700 with Cyrillic 600. The base list is a copy, so
    // changes to defs cannot alter it between the calls.
    ui::add_font_family(defs, inter_medium(), "Inter-500", "Inter-cyr-400", base);
    ui::add_font_family(defs, inter_semibold(), "Inter-600", "Inter-cyr-600", base);
    ui::add_font_family(defs, inter_bold(), "Inter-700", "Inter-cyr-600", base);
    return defs;
}

ui::Look global_look() {
    ui::Look look;
    look.dark = true;
    look.override_text_color = colors::text;
    const Color32 text = colors::text;
    // Shared by resting widgets and the window's edge: a change here shows on both.
    const ui::Stroke outline{1.0f, colors::outline_dark};

    look.noninteractive = {
        Color32::transparent(), Color32::transparent(), outline, 14, {1.0f, text}};
    look.inactive = {Color32::premultiplied(255, 255, 255, 6),
                     Color32::premultiplied(255, 255, 255, 6),
                     outline,
                     14,
                     {1.0f, text}};
    look.hovered = {Color32::premultiplied(255, 255, 255, 15),
                    Color32::premultiplied(255, 255, 255, 15),
                    {1.2f, Color32::premultiplied(42, 46, 51, 204)},
                    14,
                    {1.2f, text}};
    // The fill is the accent (61, 220, 90) multiplied by alpha 31: green is 220 * 31 / 255 = 26.7,
    // stored as 26. A new accent needs these numbers worked out again.
    look.active = {Color32::premultiplied(7, 26, 10, 31),
                   Color32::premultiplied(7, 26, 10, 31),
                   {1.5f, colors::accent},
                   14,
                   {1.5f, colors::accent}};
    look.open = {Color32::premultiplied(7, 26, 10, 31),
                 Color32::premultiplied(7, 26, 10, 31),
                 {1.0f, colors::accent},
                 14,
                 {1.0f, text}};

    // The accent again, at alpha 77: 61 * 77 / 255 = 18.4 gives the red of 18.
    look.selection_fill = Color32::premultiplied(18, 66, 27, 77);
    look.selection_stroke = {2.0f, colors::accent};
    look.hyperlink = colors::accent;
    look.faint_bg = Color32::premultiplied(255, 255, 255, 12);
    look.extreme_bg = Color32::premultiplied(0, 0, 0, 112);
    look.code_bg = Color32::premultiplied(0, 0, 0, 112);

    look.window_rounding = 22;
    look.window_fill = Color32::premultiplied(19, 21, 23, 128);
    look.window_stroke = outline;
    look.menu_rounding = 14;
    // Panels stay see-through so the backgrounds show.
    look.panel_fill = Color32::transparent();

    look.item_spacing = {8, 8};
    look.button_padding = {16, 8};
    look.interact_min_height = 28;

    // install_theme preloads the fonts of this list, so a style added here is baked at start-up
    // too.
    look.text_styles = {
        {ui::TextStyle::Small, proportional(12)},  {ui::TextStyle::Body, proportional(15)},
        {ui::TextStyle::Monospace, monospace(14)}, {ui::TextStyle::Button, semibold(16)},
        {ui::TextStyle::Heading, semibold(26)},
    };
    return look;
}

void install_theme(ui::Ui& ui, bool bake_text_styles) {
    // Set before the preloading, because the semibold styles name a family that these definitions
    // supply.
    ui.fonts().set_definitions(launcher_font_definitions());
    ui::Look look = global_look();
    if (bake_text_styles) {
        for (const auto& [style, font] : look.text_styles)
            ui.fonts().preload(font);
    }
    // Moved last, since the loop above still reads the look's text styles.
    ui.set_look(std::move(look));
}

} // namespace ezu
