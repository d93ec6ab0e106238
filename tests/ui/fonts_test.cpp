// The built-in fonts: family lists, glyph coverage of every character the
// launcher's texts use, which file draws which script, baking on demand.
#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "ui/headless.h"
#include "ui/kit/embedded.h"
#include "ui/look/theme.h"

namespace ezu {
namespace {

using testing_support::Headless;
using Keys = std::vector<std::string>;

TEST(Fonts, FamiliesListTheirKeysInOrderWithoutRepeats) {
    ui::FontDefinitions defs = launcher_font_definitions();
    struct Case {
        std::string_view name;
        ui::FontFamily family;
        Keys want;
    };
    // The InterMedium row shows how a list is put together: Inter-500, its Cyrillic key
    // Inter-cyr-400, then the proportional keys without the Cyrillic one already listed.
    const Case cases[] = {
        {"proportional",
         ui::FontFamily::proportional(),
         {"Inter-400", "Inter-cyr-400", "DejaVuSans"}},
        {"monospace",
         ui::FontFamily::monospace(),
         {"JBMono-400", "JBMono-cyr-400", "DejaVuSansMono", "DejaVuSans"}},
        {"InterMedium", inter_medium(), {"Inter-500", "Inter-cyr-400", "Inter-400", "DejaVuSans"}},
        {"InterSemiBold",
         inter_semibold(),
         {"Inter-600", "Inter-cyr-600", "Inter-400", "Inter-cyr-400", "DejaVuSans"}},
        {"InterBold",
         inter_bold(),
         {"Inter-700", "Inter-cyr-600", "Inter-400", "Inter-cyr-400", "DejaVuSans"}},
    };
    for (const Case& c : cases) {
        // A missing family would be created empty by operator[], and so fails the comparison
        // instead of crashing.
        EXPECT_EQ(defs.families[c.family], c.want) << c.name;
        // A set drops repeats, so equal sizes mean that no key occurs twice.
        std::set<std::string> unique(c.want.begin(), c.want.end());
        EXPECT_EQ(unique.size(), c.want.size()) << c.name;
        for (const std::string& key : c.want) {
            // Has to stop the test here, because operator[] on the next line would insert an empty
            // font for a missing key.
            ASSERT_TRUE(defs.fonts.contains(key)) << c.name << ": " << key;
            // A size floor catches a key whose font file is empty or cut to a stub.
            EXPECT_GT(defs.fonts[key].bytes.size(), 10000u) << c.name << ": " << key;
        }
    }
}

TEST(Fonts, AddFamilySkipsKeysAlreadyListed) {
    struct Case {
        std::string_view name;
        std::string primary, cyrillic;
        Keys base, want;
    };
    // The result is primary, cyrillic, then base, keeping the first occurrence of each key. With
    // P, P and {P, x, x} that leaves {P, x}, so repeats within the base itself go too.
    const Case cases[] = {
        {"both new", "P", "C", {"a", "b"}, {"P", "C", "a", "b"}},
        {"cyrillic already in base", "P", "a", {"a", "b"}, {"P", "a", "b"}},
        {"primary in base", "b", "C", {"a", "b"}, {"b", "C", "a"}},
        {"the same key twice", "P", "P", {"P", "x", "x"}, {"P", "x"}},
    };
    for (const Case& c : cases) {
        // Fresh definitions for each case, since family F would otherwise still hold the previous
        // list.
        ui::FontDefinitions defs;
        ui::add_font_family(defs, ui::FontFamily::named("F"), c.primary, c.cyrillic, c.base);
        EXPECT_EQ(defs.families[ui::FontFamily::named("F")], c.want) << c.name;
    }
}

class BakedFonts : public ::testing::Test {
protected:
    void SetUp() override {
        // Preloading only asks for the font; the frame below does the baking. The ASSERT then
        // keeps a test body from running on fonts that are not ready.
        for (const ui::FontId& f : fonts)
            h.ui.fonts().preload(f);
        h.frame();
        for (const ui::FontId& f : fonts)
            ASSERT_TRUE(h.ui.fonts().is_baked(f)) << f.family.name();
    }
    ImFont* font(const ui::FontId& f) { return h.ui.fonts().get(f); }

    Headless h;
    // One id per family, all at the same size, so that glyph widths can be compared between them.
    const std::vector<ui::FontId> fonts{proportional(15), monospace(15), medium(15), semibold(15),
                                        bold(15)};
};

// Every character that occurs in the launcher's own texts, by kind: both
// alphabets, the punctuation of its sentences, and the symbols on buttons.
constexpr std::string_view kTexts[] = {
    "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдеёжзийклмнопрстуфхцчшщъыьэюя",
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
    " !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~",
    "«»—–…•·×№₽›←→",
    "✓✕★☆♥⚙✿↻⟳◆◉",
};

TEST_F(BakedFonts, EveryCharacterOfTheTextsHasAGlyphInEveryFamily) {
    for (const ui::FontId& f : fonts) {
        // The local variable hides the method of the same name, hence the explicit this.
        ImFont* font = this->font(f);
        for (std::string_view text : kTexts) {
            for (size_t i = 0; i < text.size();) {
                unsigned c = 0;
                // The decoder returns the number of bytes it used, which moves the loop on: 2 for
                // a Cyrillic letter, 3 for a symbol such as ★.
                i += size_t(ImTextCharFromUtf8(&c, text.data() + i, text.data() + text.size()));
                // The plain FindGlyph would return the fallback glyph for a missing character and
                // hide the gap.
                EXPECT_NE(font->FindGlyphNoFallback(ImWchar(c)), nullptr)
                    << f.family.name() << " lacks U+" << std::hex << c;
            }
        }
    }
}

TEST_F(BakedFonts, EachScriptComesFromItsOwnWeight) {
    // The advance width serves as a fingerprint of the source file. The glyph is dereferenced
    // unchecked, so use only characters that the fonts cover.
    auto advance = [&](const ui::FontId& f, ImWchar c) {
        return font(f)->FindGlyphNoFallback(c)->AdvanceX;
    };
    // Bold has no Cyrillic file: Cyrillic comes from Semi Bold, Latin from Bold.
    EXPECT_EQ(advance(bold(15), u'Ж'), advance(semibold(15), u'Ж'));
    // Equal widths here would mean that Latin, too, came from the Semi Bold file.
    EXPECT_GT(advance(bold(15), u'W'), advance(semibold(15), u'W'));
    // Medium falls back to the Regular Cyrillic file.
    EXPECT_EQ(advance(medium(15), u'Ж'), advance(proportional(15), u'Ж'));
    EXPECT_NE(advance(medium(15), u'W'), advance(proportional(15), u'W'));
    // Monospace: every Latin and Cyrillic letter equally wide.
    EXPECT_EQ(advance(monospace(15), u'i'), advance(monospace(15), u'W'));
    // Together with the line above, this ties Ж, i and W to one width.
    EXPECT_EQ(advance(monospace(15), u'Ж'), advance(monospace(15), u'i'));
}

TEST(FontBook, NewSizeIsBakedForTheNextFrameAndTheOldAtlasFreed) {
    Headless h;
    h.frame();
    // The count after a first frame, with the initial atlas already in place, is the level to
    // return to at the end.
    size_t alive = h.backend.alive();
    ASSERT_FALSE(h.ui.fonts().is_baked(proportional(21)));
    ImFont* stand_in = nullptr;
    // The first request for an unbaked size gets another font to draw with, and has the wanted
    // size baked for later.
    h.frame([&] { stand_in = h.ui.font(proportional(21)); });
    ASSERT_NE(stand_in, nullptr) << "text must draw even before its size is baked";
    EXPECT_EQ(h.repainter.wait_time(), std::chrono::nanoseconds::zero())
        << "the frame that bakes the size must come";
    ImFont* exact = nullptr;
    // The font is asked for anew, as the earlier pointer may belong to the atlas being replaced.
    h.frame([&] { exact = h.ui.font(proportional(21)); });
    EXPECT_TRUE(h.ui.fonts().is_baked(proportional(21)));
    EXPECT_FLOAT_EQ(exact->FontSize, 21.f);
    // The new atlas replaced the old one, which is deleted between frames.
    h.frame();
    // One atlas came and one went, so the count is unchanged; an old atlas left undeleted would
    // make it one higher.
    EXPECT_EQ(h.backend.alive(), alive);
    // The texture name must lead to the new atlas, not to the deleted one.
    EXPECT_EQ(h.ui.textures().find("ezu-font-atlas"), h.ui.fonts().atlas_texture());
}

} // namespace
} // namespace ezu
