// Colour conversions, ids and the typed temporary store of the toolkit.
#include <cmath>
#include <limits>
#include <string_view>

#include <gtest/gtest.h>

#include "ui/kit/color.h"
#include "ui/kit/id.h"
#include "ui/kit/temp_store.h"
#include "ui/kit/textures.h"

namespace ezu::ui {
namespace {

// Pins down exact results for colour arithmetic, id equality and a store of temporary values, with
// no window or frame involved. The colour tests compare bytes against fixed tables; the picture
// test takes the per-colour conversion as its reference, so an error shared by both shows up in
// the tables alone. The store test builds on ids, which are half of its key. This helper prints a
// colour's bytes for failure messages.
std::string show(Color32 c) {
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," +
           std::to_string(c.a) + ")";
}

// The conversion rounds to the nearest byte. White at alpha 128 is 128/255 = 0.502 of linear
// light, which the curve turns into 0.7367, or 187.8 as a byte, hence 188; scaling the bytes
// directly would give 128.
TEST(Color, UnmultipliedGoesThroughLinearLight) {
    struct Case {
        std::string_view name;
        Color32 in; // unmultiplied bytes
        Color32 want;
    };
    // Expected values from the sRGB transfer curve computed independently.
    const Case cases[] = {
        {"opaque stays as it is", {61, 220, 90, 255}, {61, 220, 90, 255}},
        {"no alpha is nothing at all", {61, 220, 90, 0}, {0, 0, 0, 0}},
        {"white at half", {255, 255, 255, 128}, {188, 188, 188, 128}},
        {"accent at 77", {61, 220, 90, 77}, {32, 128, 49, 77}},
        {"accent at 40 (the retry pill)", {61, 220, 90, 40}, {21, 94, 34, 40}},
        {"near black stays on the straight part", {10, 5, 0, 200}, {8, 4, 0, 200}},
        {"text at alpha 1", {238, 240, 239, 1}, {11, 11, 11, 1}},
    };
    for (const Case& c : cases) {
        Color32 got = Color32::from_unmultiplied(c.in.r, c.in.g, c.in.b, c.in.a);
        EXPECT_EQ(got, c.want) << c.name << ": got " << show(got);
        EXPECT_EQ(Color32::rgb(c.in.r, c.in.g, c.in.b).at_alpha(c.in.a), c.want) << c.name;
    }
}

// Here the fraction is dropped: 61 x 0.5 = 30.5 gives 30. The scaling works on the stored
// premultiplied bytes, alpha included, with no trip through linear light.
TEST(Color, OpacityMixAndBytesTruncate) {
    struct Case {
        std::string_view name;
        Color32 got;
        Color32 want;
    };
    const Case cases[] = {
        {"accent x 0.5", Color32::hex(0x3DDC5A).times(0.5f), {30, 110, 45, 127}},
        {"x 0 is transparent", Color32::hex(0x3DDC5A).times(0.f), {0, 0, 0, 0}},
        {"x above 1 clamps", Color32::premultiplied(200, 10, 0, 200).times(2.f), {255, 20, 0, 255}},
        {"muted half way to text",
         mix(Color32::hex(0x6B7175), Color32::hex(0xEEF0EF), 0.5f),
         {172, 176, 178, 255}},
        {"mix at 0 keeps the start", mix(Color32::hex(0x3DDC5A), Color32::hex(0x5BE877), 0.f),
         Color32::hex(0x3DDC5A)},
        {"mix at 1 reaches the end", mix(Color32::hex(0x3DDC5A), Color32::hex(0x5BE877), 1.f),
         Color32::hex(0x5BE877)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.name << ": got " << show(c.got);

    EXPECT_EQ(u8(-5), 0);
    EXPECT_EQ(u8(254.99f), 254);
    EXPECT_EQ(u8(300), 255);
    // Converting a NaN to an integer is undefined in C++, so u8 has to settle this case before its
    // cast.
    EXPECT_EQ(u8(std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST(Color, PackedFormRoundTrips) {
    Color32 c = Color32::premultiplied(1, 2, 3, 4);
    EXPECT_EQ(Color32::from_packed(c.packed()), c);
    // The layout has to be ImGui's own, since vertices carry colours in that form.
    EXPECT_EQ(c.packed(), IM_COL32(1, 2, 3, 4));
}

// The picture conversion uses a table; it must agree with the per-colour
// conversion for every alpha.
TEST(Color, PictureConversionMatchesColourConversion) {
    std::vector<uint8_t> rgba;
    for (int a = 0; a < 256; ++a) {
        // 10 and 11 lie on either side of the point where the sRGB curve leaves its straight part
        // (0.04045 x 255 = 10.3).
        for (int v : {0, 1, 9, 10, 11, 61, 128, 200, 254, 255}) {
            rgba.insert(rgba.end(), {uint8_t(v), uint8_t(255 - v), uint8_t(v / 2), uint8_t(a)});
        }
    }
    const int n = static_cast<int>(rgba.size() / 4);
    ColorImage img = ColorImage::from_rgba_unmultiplied(n, 1, rgba);
    ASSERT_EQ(img.pixels.size(), size_t(n));
    for (int i = 0; i < n; ++i) {
        const uint8_t* p = &rgba[size_t(i) * 4];
        ASSERT_EQ(img.pixels[size_t(i)], Color32::from_unmultiplied(p[0], p[1], p[2], p[3]))
            << "pixel " << i << " alpha " << int(p[3]);
    }
}

TEST(Id, DependsOnlyOnItsParts) {
    EXPECT_EQ(uid("pd_body_scroll", "inst-1"), uid("pd_body_scroll", "inst-1"));
    EXPECT_NE(uid("pd_body_scroll", "inst-1"), uid("pd_body_scroll", "inst-2"));
    EXPECT_NE(uid("pd_body_scroll"), uid("pd_body_scroll", "inst-1"));
    // Neither the split between keys nor a key's kind can collide.
    EXPECT_NE(uid("x", "ab", "c"), uid("x", "a", "bc"));
    EXPECT_NE(uid("x", "7"), uid("x", 7));
    EXPECT_NE(uid("ab"), uid("a", "b"));
    EXPECT_EQ(uid("card", 42).with("hover"), uid("card", 42).with("hover"));
    EXPECT_NE(uid("card", 42).with("hover"), uid("card", 42).with("press"));
    // An empty key still makes a real id, distinct from none.
    EXPECT_FALSE(uid("").is_none());
}

// The id and the value's type form the key together, so the bool and the string under a live side
// by side.
TEST(TempStore, KeepsOneValuePerIdAndType) {
    TempStore store;
    Id a = uid("a"), b = uid("b");
    store.insert(a, true);
    store.insert(a, std::string("text"));
    store.insert(b, 5);
    ASSERT_NE(store.get<bool>(a), nullptr);
    EXPECT_TRUE(*store.get<bool>(a));
    EXPECT_EQ(*store.get<std::string>(a), "text");
    EXPECT_EQ(store.get<int>(a), nullptr);
    EXPECT_EQ(store.get_or<int>(b, 0), 5);
    EXPECT_EQ(store.get_or<int>(a, -1), -1);

    // A request is read once.
    EXPECT_EQ(store.take<bool>(a), std::optional<bool>(true));
    EXPECT_EQ(store.take<bool>(a), std::nullopt);
    EXPECT_EQ(*store.get<std::string>(a), "text");
    // The same id and type again replaces the value.
    store.insert(b, 6);
    EXPECT_EQ(store.get_or<int>(b, 0), 6);
}

} // namespace
} // namespace ezu::ui
