// The built-in fonts: family lists, glyph coverage of every character the
// launcher's texts use, which file draws which script, baking on demand.
#include <algorithm>
#include <cmath>
#include <cstdint>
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
        EXPECT_EQ(defs.families[c.family], c.want) << c.name;
        std::set<std::string> unique(c.want.begin(), c.want.end());
        EXPECT_EQ(unique.size(), c.want.size()) << c.name;
        for (const std::string& key : c.want) {
            ASSERT_TRUE(defs.fonts.contains(key)) << c.name << ": " << key;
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
    const Case cases[] = {
        {"both new", "P", "C", {"a", "b"}, {"P", "C", "a", "b"}},
        {"cyrillic already in base", "P", "a", {"a", "b"}, {"P", "a", "b"}},
        {"primary in base", "b", "C", {"a", "b"}, {"b", "C", "a"}},
        {"the same key twice", "P", "P", {"P", "x", "x"}, {"P", "x"}},
    };
    for (const Case& c : cases) {
        ui::FontDefinitions defs;
        ui::add_font_family(defs, ui::FontFamily::named("F"), c.primary, c.cyrillic, c.base);
        EXPECT_EQ(defs.families[ui::FontFamily::named("F")], c.want) << c.name;
    }
}

class BakedFonts : public ::testing::Test {
protected:
    void SetUp() override {
        for (const ui::FontId& f : fonts)
            h.ui.fonts().preload(f);
        h.frame();
        for (const ui::FontId& f : fonts)
            ASSERT_TRUE(h.ui.fonts().is_baked(f)) << f.family.name();
    }
    ImFont* font(const ui::FontId& f) { return h.ui.fonts().get(f); }

    Headless h;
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
        ImFont* font = this->font(f);
        for (std::string_view text : kTexts) {
            for (size_t i = 0; i < text.size();) {
                unsigned c = 0;
                i += size_t(ImTextCharFromUtf8(&c, text.data() + i, text.data() + text.size()));
                EXPECT_NE(font->FindGlyphNoFallback(ImWchar(c)), nullptr)
                    << f.family.name() << " lacks U+" << std::hex << c;
            }
        }
    }
}

TEST_F(BakedFonts, EachScriptComesFromItsOwnWeight) {
    auto advance = [&](const ui::FontId& f, ImWchar c) {
        return font(f)->FindGlyphNoFallback(c)->AdvanceX;
    };
    // Bold has no Cyrillic file: Cyrillic comes from Semi Bold, Latin from Bold.
    EXPECT_EQ(advance(bold(15), u'Ж'), advance(semibold(15), u'Ж'));
    EXPECT_GT(advance(bold(15), u'W'), advance(semibold(15), u'W'));
    // Medium falls back to the Regular Cyrillic file.
    EXPECT_EQ(advance(medium(15), u'Ж'), advance(proportional(15), u'Ж'));
    EXPECT_NE(advance(medium(15), u'W'), advance(proportional(15), u'W'));
    // Monospace: every Latin and Cyrillic letter equally wide.
    EXPECT_EQ(advance(monospace(15), u'i'), advance(monospace(15), u'W'));
    EXPECT_EQ(advance(monospace(15), u'Ж'), advance(monospace(15), u'i'));
}

TEST(FontBook, NewSizeIsBakedForTheNextFrameAndTheOldAtlasFreed) {
    Headless h;
    h.frame();
    size_t alive = h.backend.alive();
    ASSERT_FALSE(h.ui.fonts().is_baked(proportional(21)));
    ImFont* stand_in = nullptr;
    h.frame([&] { stand_in = h.ui.font(proportional(21)); });
    ASSERT_NE(stand_in, nullptr) << "text must draw even before its size is baked";
    EXPECT_EQ(h.repainter.wait_time(), std::chrono::nanoseconds::zero())
        << "the frame that bakes the size must come";
    ImFont* exact = nullptr;
    h.frame([&] { exact = h.ui.font(proportional(21)); });
    EXPECT_TRUE(h.ui.fonts().is_baked(proportional(21)));
    EXPECT_FLOAT_EQ(exact->FontSize, 21.f);
    // The new atlas replaced the old one, which is deleted between frames.
    h.frame();
    EXPECT_EQ(h.backend.alive(), alive);
    EXPECT_EQ(h.ui.textures().find("ezu-font-atlas"), h.ui.fonts().atlas_texture());
}

// A page's first frame asks for many sizes at once; they are baked over the
// next frames, smallest first, never all in one, and every frame until the
// last bake is asked for, so none is left drawn with its stand-in.
TEST(FontBook, ManyNewSizesAreBakedOverSeveralFramesSmallestFirst) {
    Headless h;
    ui::FontBook& book = h.ui.fonts();
    h.frame();
    const std::vector<ui::FontId> asked = {proportional(48), proportional(12), semibold(13),
                                           proportional(16.5f), proportional(20)};
    h.frame([&] {
        for (const ui::FontId& f : asked)
            (void)h.ui.font(f);
    });
    auto baked = [&] {
        return std::count_if(asked.begin(), asked.end(),
                             [&](const ui::FontId& f) { return book.is_baked(f); });
    };
    int frames = 0;
    std::vector<long> after_each;
    while (book.has_pending() && frames < 10) {
        EXPECT_EQ(h.repainter.wait_time(), std::chrono::nanoseconds::zero())
            << "a frame must come for the sizes still pending";
        h.frame();
        ++frames;
        after_each.push_back(baked());
        if (frames == 1) {
            EXPECT_TRUE(book.is_baked(proportional(12))) << "the smallest size comes first";
            EXPECT_FALSE(book.is_baked(proportional(48))) << "the largest comes last";
        }
    }
    EXPECT_EQ(baked(), long(asked.size()));
    EXPECT_GT(frames, 1) << "all five sizes were baked in one frame";
    EXPECT_TRUE(std::is_sorted(after_each.begin(), after_each.end()));
}

// The coverage of a glyph's rectangle in the atlas, row by row.
std::vector<uint8_t> glyph_pixels(const ui::FontBook& book, const ImFontGlyph& g) {
    const int w = book.atlas_width(), h = book.atlas_height();
    const int x0 = int(std::lround(g.U0 * float(w))), x1 = int(std::lround(g.U1 * float(w)));
    const int y0 = int(std::lround(g.V0 * float(h))), y1 = int(std::lround(g.V1 * float(h)));
    std::vector<uint8_t> out;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            out.push_back(book.coverage()[size_t(y) * size_t(w) + size_t(x)]);
    return out;
}

// A new size rasterises its own family's files only and is added below the
// glyphs already baked, which keep their pixels and their fonts, whether the
// texture grows or the new rows are written into its spare room; every size
// draws from the one atlas texture.
TEST(FontBook, ANewSizeAddsOnlyItsOwnGlyphs) {
    Headless h;
    ui::FontBook& book = h.ui.fonts();
    h.frame();
    ImFont* body = book.get(proportional(15));
    ASSERT_TRUE(book.is_baked(proportional(15)));
    auto body_w = [&] { return glyph_pixels(book, *body->FindGlyphNoFallback(u'W')); };
    const std::vector<uint8_t> before = body_w();
    ASSERT_FALSE(before.empty());

    struct Step {
        std::string_view name;
        ui::FontId font;
        bool new_texture;
    };
    // The first bake leaves no room; a later one that grows the texture
    // leaves some, which the next size fits in.
    const Step steps[] = {{"grown", proportional(21), true}, {"written", semibold(27), false}};
    for (const Step& step : steps) {
        const int used_before = book.used_rows();
        const size_t created = h.backend.created(), updated = h.backend.updated();
        const ui::TextureHandle texture = book.atlas_texture();
        book.preload(step.font);
        h.frame();
        ASSERT_TRUE(book.is_baked(step.font)) << step.name;
        EXPECT_EQ(book.last_bake_sources(),
                  int(book.definitions().families.at(step.font.family).size()))
            << step.name << ": only the new family's files are rasterised";
        EXPECT_GT(book.used_rows(), used_before) << step.name;
        EXPECT_EQ(book.get(proportional(15)), body) << step.name << ": the baked font stays";
        EXPECT_EQ(body_w(), before) << step.name << ": the baked glyph is where it was";
        const ImFontGlyph* w = book.get(step.font)->FindGlyphNoFallback(u'W');
        EXPECT_GE(w->V0 * float(book.atlas_height()), float(used_before) - 0.5f)
            << step.name << ": the new glyphs lie below the old ones";
        const std::vector<uint8_t> added = glyph_pixels(book, *w);
        EXPECT_GT(*std::max_element(added.begin(), added.end()), 200) << step.name;
        if (step.new_texture) {
            EXPECT_EQ(h.backend.created(), created + 1) << step.name;
        } else {
            EXPECT_EQ(h.backend.created(), created) << step.name << ": no new texture";
            EXPECT_EQ(h.backend.updated(), updated + 1) << step.name << ": its rows written";
            EXPECT_EQ(book.atlas_texture(), texture) << step.name;
        }
        EXPECT_EQ(book.get(step.font)->ContainerAtlas->TexID, ImGui::GetIO().Fonts->TexID);
        EXPECT_EQ(ImGui::GetIO().Fonts->TexID, book.atlas_texture()->id());
    }

    // Text of every size and a shape in one frame: one texture throughout.
    h.frame([&] {
        auto shape = Headless::capture([&] {
            h.ui.painter().rect_filled(ui::Rect{{0, 0}, {20, 20}}, ui::Radii::same(4),
                                       ui::Color32::white());
        });
        // A shape samples the white pixel wherever the texture grew to.
        ASSERT_FALSE(shape.vertices.empty());
        for (const ImDrawVert& v : shape.vertices) {
            const size_t x = size_t(v.uv.x * float(book.atlas_width()));
            const size_t y = size_t(v.uv.y * float(book.atlas_height()));
            ASSERT_EQ(book.coverage()[y * size_t(book.atlas_width()) + x], 255);
        }
        auto drawn = Headless::capture([&] {
            ui::Painter p = h.ui.painter();
            for (const Step& step : steps)
                p.text({10, 10}, ui::Align2::left_top(), "Wж", step.font, ui::Color32::white());
            p.text({10, 40}, ui::Align2::left_top(), "Wж", proportional(15), ui::Color32::white());
        });
        ASSERT_FALSE(drawn.commands.empty());
        for (const ImDrawCmd& cmd : drawn.commands)
            EXPECT_EQ(cmd.TextureId, book.atlas_texture()->id());
    });
}

// Every file is placed as the toolkit places its own: glyphs move up by
// 0.0333 of the font size from where the metrics put them.
TEST(FontBook, GlyphsSitABaselineOffsetAboveTheMetrics) {
    Headless h;
    ui::FontDefinitions defs = launcher_font_definitions();
    for (const auto& [key, source] : defs.fonts)
        EXPECT_FLOAT_EQ(source.baseline_offset_factor, -0.0333f) << key;
    ui::FontSource plain = defs.fonts.at("Inter-400");
    plain.baseline_offset_factor = 0;
    defs.fonts["plain"] = plain;
    defs.families[ui::FontFamily::named("plain")] = {"plain"};
    h.ui.fonts().set_definitions(defs);
    const ui::FontId placed = proportional(30), unplaced{30, ui::FontFamily::named("plain")};
    h.ui.fonts().preload(placed);
    h.ui.fonts().preload(unplaced);
    h.frame();
    const ImFontGlyph* a = h.ui.fonts().get(placed)->FindGlyphNoFallback(u'H');
    const ImFontGlyph* b = h.ui.fonts().get(unplaced)->FindGlyphNoFallback(u'H');
    EXPECT_NEAR(a->Y0 - b->Y0, -0.0333f * 30, 1e-3);
    EXPECT_NEAR(a->Y1 - b->Y1, -0.0333f * 30, 1e-3);
    EXPECT_EQ(a->X0, b->X0);
}

} // namespace
} // namespace ezu
