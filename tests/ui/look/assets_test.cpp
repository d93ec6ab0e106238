// The built-in pictures: their sizes and channels, filling the texture slots
// once, a damaged picture, and the backdrop picture decoded once.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ui/headless.h"
#include "ui/kit/image.h"
#include "ui/look/assets.h"

namespace ezu {
namespace {

using testing_support::Headless;

// Expected sizes come from asset_table() itself, so a table row and its embedded picture are
// checked against each other. The lookup and decode use ASSERT because the later checks read the
// decoded image.
TEST(Assets, PicturesHaveTheirSizesAndChannels) {
    struct Picture {
        std::string_view name;
        int width, height, channels;
    };
    std::vector<Picture> all;
    for (const AssetInfo& a : asset_table())
        all.push_back({a.name, a.width, a.height, a.channels});
    // These two names are added by hand, with their sizes and channel counts written out here.
    all.push_back({"official-badge", 256, 256, 4});
    all.push_back({"default-background", 1536, 1024, 3});
    for (const Picture& p : all) {
        auto bytes = ui::find_embedded(ui::embedded_pictures(), p.name);
        ASSERT_FALSE(bytes.empty()) << p.name;
        auto img = ui::decode_png(bytes);
        ASSERT_TRUE(img) << p.name << ": " << img.error().to_string();
        EXPECT_EQ(img->width, p.width) << p.name;
        EXPECT_EQ(img->height, p.height) << p.name;
        EXPECT_EQ(img->source_channels, p.channels) << p.name;
    }
}

TEST(Assets, SlotsAreFilledOnceWithTheirNamesAndFilters) {
    Headless h(false);
    AssetTextures slots;
    load_asset_textures(slots, h.ui.textures());
    // The baseline is taken after the first load, so whatever was uploaded until then does not
    // matter. From here each picture asked for by hand must account for exactly one more upload.
    size_t uploads = h.backend.created();
    for (size_t i = 0; i < kAssetCount; ++i) {
        const AssetInfo& a = asset_table()[i];
        // A picture the window does not draw is uploaded only when asked.
        EXPECT_EQ(bool(slots.slots[i]), a.drawn) << a.name;
        if (!a.drawn) {
            EXPECT_FALSE(h.ui.textures().find(a.name)) << a.name;
            load_asset_texture(slots, h.ui.textures(), Asset(i));
            ++uploads;
        }
        ASSERT_TRUE(slots.slots[i]) << a.name;
        EXPECT_EQ(slots.slots[i]->name(), a.name);
        EXPECT_EQ(slots.slots[i]->width(), a.width);
        EXPECT_EQ(slots.slots[i]->filter(), a.filter) << a.name;
        EXPECT_EQ(h.ui.textures().find(a.name), slots.slots[i]);
    }
    EXPECT_EQ(slots[Asset::IconVk]->filter(), ui::Filter::Linear);
    // By now every slot is filled, including those loaded by hand above, so this second pass must
    // leave the upload count alone.
    load_asset_textures(slots, h.ui.textures());
    EXPECT_EQ(h.backend.created(), uploads) << "a filled slot is never decoded again";
}

TEST(Assets, DamagedPictureStaysMissingAndIsTriedAgain) {
    Headless h(false);
    std::vector<ui::EmbeddedFile> pictures(ui::embedded_pictures().begin(),
                                           ui::embedded_pictures().end());
    // The PNG signature is whole, but the three bytes after it cannot even hold a chunk's
    // four-byte length, so the failure comes from decoding and not from an unknown format.
    static const uint8_t kBroken[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0};
    for (auto& p : pictures)
        if (p.name == "ezu-asset-logo") p.bytes = kBroken;

    AssetTextures slots;
    ::testing::internal::CaptureStderr();
    load_asset_textures(slots, h.ui.textures(), pictures);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(slots[Asset::Logo]);
    EXPECT_TRUE(slots[Asset::IconVk]);
    EXPECT_NE(log.find("asset decode ezu-asset-logo: "), std::string::npos) << log;

    size_t uploads = h.backend.created();
    // This call uses the built-in list again, where the logo is whole. The count rises by one
    // only, since the slots filled in the first pass are skipped.
    load_asset_textures(slots, h.ui.textures());
    EXPECT_TRUE(slots[Asset::Logo]) << "the next frame tries again";
    EXPECT_EQ(h.backend.created(), uploads + 1);
}

TEST(Assets, BackdropPictureIsDecodedOnceForEveryone) {
    // The vector has its full size before the threads start and each thread writes its own
    // element, so no lock is needed. The results are read only after every join.
    std::vector<const BackgroundPicture*> seen(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = default_background_rgba(); });
    for (auto& t : threads)
        t.join();
    const BackgroundPicture* p = default_background_rgba();
    ASSERT_NE(p, nullptr);
    for (const BackgroundPicture* s : seen)
        EXPECT_EQ(s, p);
    EXPECT_EQ(p->width, 1536);
    EXPECT_EQ(p->height, 1024);
    ASSERT_EQ(p->pixels.size(), size_t(1536) * 1024);
    // ASSERT stops at the first bad pixel; EXPECT could print over a million failures.
    for (const ui::Color32& c : p->pixels)
        ASSERT_EQ(c.a, 255) << "an opaque picture stays opaque";
}

TEST(Png, RoundTripsAndRefusesWhatIsNoPicture) {
    ui::RgbaImage img;
    img.width = 3;
    img.height = 2;
    // The third pixel is blue 255 at alpha 0, and the last three have colours unrelated to their
    // alpha. A codec that multiplied colour by alpha on the way would lose these bytes.
    img.pixels = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0,  255, 0,
                  1,   2, 3, 4,   5, 6,   7, 8,   9, 10, 11,  12};
    auto png = ui::encode_png(img);
    ASSERT_TRUE(png) << png.error().to_string();
    auto back = ui::decode_png({reinterpret_cast<const uint8_t*>(png->data()), png->size()});
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(back->pixels, img.pixels);
    EXPECT_EQ(back->source_channels, 4);

    EXPECT_FALSE(ui::decode_png({}));
    const uint8_t text[] = "not a picture at all";
    EXPECT_FALSE(ui::decode_png(text));
    // Cut in the middle of its data.
    auto cut = ui::decode_png({reinterpret_cast<const uint8_t*>(png->data()), png->size() / 2});
    // Half the file still begins with a valid signature, so the refusal has to come from the
    // missing data.
    EXPECT_FALSE(cut);
}

} // namespace
} // namespace ezu
