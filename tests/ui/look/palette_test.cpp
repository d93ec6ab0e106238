// The accent palette: derivation of the missing shades, the re-tint of the
// look, and the change detection by selected instance.
#include <string_view>

#include <gtest/gtest.h>

#include "ui/headless.h"
#include "ui/look/palette.h"
#include "ui/look/theme.h"

namespace ezu {
namespace {

using testing_support::Headless;
using ui::Color32;

using C = std::optional<Color32>;
// Colours left out become empty optionals, so a case names only what its theme sets. All five have
// the same type, which makes the argument order easy to mix up.
ThemeColors theme(C primary, C secondary = {}, C tertiary = {}, C on_accent = {}, C base_bg = {}) {
    return {primary, secondary, tertiary, on_accent, base_bg};
}

// Each case checks two views of one palette: the stored cells, which may be empty, and the
// *_or_default() readers, which put a built-in colour in place of an empty cell.
TEST(AccentPalette, DerivesMissingShadesFromPrimary) {
    struct Case {
        std::string_view name;
        ThemeColors theme;
        // What from_theme() stores; an empty value here means the cell must stay empty, not that
        // it is left unchecked.
        C primary, secondary, tertiary;
        Color32 read_primary, read_secondary, read_tertiary;
    };
    const Color32 accent = Color32::hex(0x3DDC5A);
    // The expected shades fit two rules, with fractions cut off. Secondary goes 18% of the way to
    // white: 61 + 194 * 0.18 = 95.9 gives 95, and black gives 45. Tertiary is 72% of the primary:
    // 220 * 0.72 = 158.4 gives 158, and white gives 183. Only a theme with a primary gets them.
    // The built-in secondary 0x5BE877 is not the shade derived from the default green, so the two
    // paths can be told apart.
    const Case cases[] = {
        {"black primary", theme(Color32::hex(0x000000)), Color32::hex(0x000000),
         Color32::rgb(45, 45, 45), Color32::rgb(0, 0, 0), Color32::hex(0x000000),
         Color32::rgb(45, 45, 45), Color32::rgb(0, 0, 0)},
        {"white primary", theme(Color32::hex(0xFFFFFF)), Color32::hex(0xFFFFFF),
         Color32::hex(0xFFFFFF), Color32::rgb(183, 183, 183), Color32::hex(0xFFFFFF),
         Color32::hex(0xFFFFFF), Color32::rgb(183, 183, 183)},
        {"the default green", theme(accent), accent, Color32::rgb(95, 226, 119),
         Color32::rgb(43, 158, 64), accent, Color32::rgb(95, 226, 119), Color32::rgb(43, 158, 64)},
        {"given shades are kept", theme(accent, Color32::hex(0x112233), Color32::hex(0x445566)),
         accent, Color32::hex(0x112233), Color32::hex(0x445566), accent, Color32::hex(0x112233),
         Color32::hex(0x445566)},
        {"only secondary: the others stay empty", theme(std::nullopt, Color32::hex(0x112233)),
         std::nullopt, Color32::hex(0x112233), std::nullopt, accent, Color32::hex(0x112233),
         Color32::hex(0x22A84C)},
        {"no colours at all", theme(std::nullopt), std::nullopt, std::nullopt, std::nullopt, accent,
         Color32::hex(0x5BE877), Color32::hex(0x22A84C)},
    };
    for (const Case& c : cases) {
        AccentPalette p = AccentPalette::from_theme(c.theme);
        EXPECT_EQ(p.primary, c.primary) << c.name;
        EXPECT_EQ(p.secondary, c.secondary) << c.name;
        EXPECT_EQ(p.tertiary, c.tertiary) << c.name;
        EXPECT_EQ(p.primary_or_default(), c.read_primary) << c.name;
        EXPECT_EQ(p.secondary_or_default(), c.read_secondary) << c.name;
        EXPECT_EQ(p.tertiary_or_default(), c.read_tertiary) << c.name;
    }
    // A palette that never saw a theme: the text colour on the accent has a default to read, while
    // the base background stays empty.
    AccentPalette empty;
    EXPECT_EQ(empty.on_accent_or_default(), Color32::hex(0x06150C));
    EXPECT_EQ(empty.base_bg, std::nullopt);
}

// An empty palette has to reproduce the accents that the global look already has, so a whole
// untouched copy is kept for comparison. Active, open and inactive states are compared as a whole,
// the hovered one field by field because its outline differs.
TEST(AccentPalette, RetintWithDefaultsKeepsTheGlobalLookButTheHoverOutline) {
    const ui::Look global = global_look();
    ui::Look look = global;
    retint_look(look, AccentPalette{});
    EXPECT_EQ(look.active, global.active);
    EXPECT_EQ(look.open, global.open);
    EXPECT_EQ(look.selection_fill, global.selection_fill);
    EXPECT_EQ(look.selection_stroke, global.selection_stroke);
    EXPECT_EQ(look.hyperlink, global.hyperlink);
    EXPECT_EQ(look.window_fill, global.window_fill);
    // The hovered outline turns from the global grey into the hover green.
    EXPECT_NE(look.hovered.bg_stroke, global.hovered.bg_stroke);
    // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
    // comma inside the braces.
    EXPECT_EQ(look.hovered.bg_stroke, (ui::Stroke{1.2f, Color32::hex(0x5BE877)}));
    // Everything else is left alone.
    EXPECT_EQ(look.inactive, global.inactive);
    EXPECT_EQ(look.hovered.bg_fill, global.hovered.bg_fill);
    EXPECT_EQ(look.extreme_bg, global.extreme_bg);
}

TEST(AccentPalette, RetintUsesTheInstanceColours) {
    ui::Look look = global_look();
    // Primary, secondary and base background are set to unlike colours, so a field filled from the
    // wrong cell fails its check.
    AccentPalette p =
        AccentPalette::from_theme(theme(Color32::rgb(200, 100, 50), Color32::rgb(10, 20, 30),
                                        std::nullopt, std::nullopt, Color32::rgb(40, 50, 60)));
    retint_look(look, p);
    // The primary at 30%, premultiplied: 200, 100, 50 become 60, 30, 15, and alpha 255 * 0.3 =
    // 76.5 rounds to 77.
    EXPECT_EQ(look.selection_fill, Color32::premultiplied(60, 30, 15, 77));
    EXPECT_EQ(look.selection_stroke, (ui::Stroke{2.f, Color32::rgb(200, 100, 50)}));
    EXPECT_EQ(look.hyperlink, Color32::rgb(200, 100, 50));
    EXPECT_EQ(look.hovered.bg_stroke, (ui::Stroke{1.2f, Color32::rgb(10, 20, 30)}));
    EXPECT_EQ(look.active.bg_stroke, (ui::Stroke{1.5f, Color32::rgb(200, 100, 50)}));
    EXPECT_EQ(look.active.fg_stroke, (ui::Stroke{1.5f, Color32::rgb(200, 100, 50)}));
    // The same at 12%: 200, 100, 50 become 24, 12, 6, and alpha 30.6 rounds to 31. The open
    // state's weak fill uses this value too.
    EXPECT_EQ(look.active.bg_fill, Color32::premultiplied(24, 12, 6, 31));
    EXPECT_EQ(look.active.weak_bg_fill, Color32::premultiplied(24, 12, 6, 31));
    EXPECT_EQ(look.open.bg_stroke, (ui::Stroke{1.f, Color32::rgb(200, 100, 50)}));
    EXPECT_EQ(look.open.weak_bg_fill, Color32::premultiplied(24, 12, 6, 31));
    // The base colour at alpha 128, its bytes taken as they are.
    EXPECT_EQ(look.window_fill, Color32::premultiplied(40, 50, 60, 128));
}

// One state object goes through a chain of selections, so the order of the steps matters. The
// return value tells whether anything was changed, and both the cells and the ui's look are
// checked after a change.
TEST(InstanceTheme, FollowsTheSelectedInstanceOnly) {
    Headless h;
    InstanceTheme state;
    const ui::Look global = global_look();

    // Nothing selected yet: nothing changes, the look stays the global one.
    EXPECT_FALSE(apply_instance_theme(state, nullptr, h.ui));
    // The hovered outline is the telling field: even a re-tint with an empty palette would turn it
    // green, so the global value proves that none took place.
    EXPECT_EQ(h.ui.look().hovered.bg_stroke, global.hovered.bg_stroke);

    SelectedTheme themed{"alpha", theme(Color32::rgb(200, 100, 50), std::nullopt, std::nullopt,
                                        std::nullopt, Color32::rgb(40, 50, 60))};
    EXPECT_TRUE(apply_instance_theme(state, &themed, h.ui));
    EXPECT_EQ(state.owner_id, "alpha");
    EXPECT_EQ(state.palette.primary, Color32::rgb(200, 100, 50));
    EXPECT_EQ(h.ui.look().hyperlink, Color32::rgb(200, 100, 50));
    // The toolkit's own style follows: ImGui takes the selection fill.
    h.ui.make_current();
    // GetStyle() reads whichever ImGui context is current, hence the switch just before. ImGui
    // keeps colours as floats from 0 to 1, so the bytes 60 and 77 are divided by 255 and compared
    // with a small tolerance.
    ImVec4 sel = ImGui::GetStyle().Colors[ImGuiCol_TextSelectedBg];
    EXPECT_NEAR(sel.x, 60 / 255.f, 1e-6);
    EXPECT_NEAR(sel.w, 77 / 255.f, 1e-6);

    // The same instance again: nothing to do.
    EXPECT_FALSE(apply_instance_theme(state, &themed, h.ui));

    // Another instance without a theme: empty cells, default tint, and the
    // previous instance's window colour does not stay.
    SelectedTheme plain{"beta", std::nullopt};
    // An instance without a theme is still a selection: its id is stored and the call reports a
    // change, unlike a null pointer, which means that nothing is selected.
    EXPECT_TRUE(apply_instance_theme(state, &plain, h.ui));
    EXPECT_EQ(state.owner_id, "beta");
    EXPECT_EQ(state.palette, AccentPalette{});
    EXPECT_EQ(h.ui.look().hyperlink, Color32::hex(0x3DDC5A));
    EXPECT_EQ(h.ui.look().hovered.bg_stroke.color, Color32::hex(0x5BE877));
    EXPECT_EQ(h.ui.look().window_fill, global.window_fill);

    // The selection goes away: the cells are emptied once.
    EXPECT_TRUE(apply_instance_theme(state, nullptr, h.ui));
    // Clearing the owner is what makes the next call with nothing selected a no-op again, as it
    // was at the start.
    EXPECT_EQ(state.owner_id, std::nullopt);
    EXPECT_FALSE(apply_instance_theme(state, nullptr, h.ui));
}

} // namespace
} // namespace ezu
