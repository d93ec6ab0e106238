// JPEG decoding: colour and grey pictures made here with libjpeg's encoder,
// the size cap read from the header before any pixel memory, data that ends
// early, and the choice between PNG and JPEG by signature.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "support/jpeg_encode.h"
#include "ui/kit/image.h"

namespace ezu::ui {
namespace {

// A width x height picture: left half red, right half blue (colour), or a
// left-to-right ramp (grey).
std::vector<uint8_t> make_jpeg(int width, int height, bool grey, bool progressive = false) {
    return testing_support::encode_jpeg(
        {.width = width, .height = height, .grey = grey, .progressive = progressive},
        [&](int, std::vector<uint8_t>& row) {
            for (int x = 0; x < width; ++x) {
                if (grey) {
                    row[size_t(x)] = uint8_t(x * 255 / (width - 1));
                } else {
                    bool left = x < width / 2;
                    row[size_t(x) * 3 + 0] = left ? 220 : 10;
                    row[size_t(x) * 3 + 1] = 20;
                    row[size_t(x) * 3 + 2] = left ? 10 : 230;
                }
            }
        });
}

const uint8_t* px(const RgbaImage& img, int x, int y) {
    return &img.pixels[(size_t(y) * img.width + x) * 4];
}

TEST(Jpeg, ColourAndGreyDecodeToOpaqueRgba) {
    for (bool progressive : {false, true}) {
        auto img = decode_jpeg(make_jpeg(64, 32, false, progressive));
        ASSERT_TRUE(img) << img.error().to_string();
        EXPECT_EQ(img->width, 64);
        EXPECT_EQ(img->height, 32);
        EXPECT_EQ(img->source_channels, 3);
        ASSERT_EQ(img->pixels.size(), 64u * 32u * 4u);
        const uint8_t* left = px(*img, 8, 16);
        const uint8_t* right = px(*img, 56, 16);
        EXPECT_NEAR(left[0], 220, 12);
        EXPECT_NEAR(left[2], 10, 12);
        EXPECT_NEAR(right[0], 10, 12);
        EXPECT_NEAR(right[2], 230, 12);
        EXPECT_EQ(left[3], 255);
    }
    auto grey = decode_jpeg(make_jpeg(51, 9, true));
    ASSERT_TRUE(grey) << grey.error().to_string();
    EXPECT_EQ(grey->source_channels, 1);
    const uint8_t* mid = px(*grey, 25, 4);
    EXPECT_NEAR(mid[0], 125, 8);
    EXPECT_EQ(mid[0], mid[1]);
    EXPECT_EQ(mid[1], mid[2]);
    EXPECT_EQ(mid[3], 255);
}

TEST(Jpeg, HostileAndDamagedFilesAreRefused) {
    std::vector<uint8_t> good = make_jpeg(64, 32, false);

    // The frame header claims 60000 x 60000: refused from the header alone.
    std::vector<uint8_t> huge = good;
    bool patched = false;
    for (size_t i = 0; i + 9 < huge.size(); ++i) {
        if (huge[i] == 0xFF && (huge[i + 1] == 0xC0 || huge[i + 1] == 0xC2)) {
            huge[i + 5] = 0xEA;
            huge[i + 6] = 0x60;
            huge[i + 7] = 0xEA;
            huge[i + 8] = 0x60;
            patched = true;
            break;
        }
    }
    ASSERT_TRUE(patched);
    auto r = decode_jpeg(huge);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_string().find("too large"), std::string::npos) << r.error().to_string();

    // Cut in the middle of the picture data (after the scan's header).
    size_t sos = 0;
    for (size_t i = 0; i + 1 < good.size() && !sos; ++i)
        if (good[i] == 0xFF && good[i + 1] == 0xDA) sos = i;
    ASSERT_GT(sos, 0u);
    std::vector<uint8_t> cut(good.begin(), good.begin() + long(sos + (good.size() - sos) / 2));
    r = decode_jpeg(cut);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_string().find("ends early"), std::string::npos) << r.error().to_string();

    // Cut inside the header.
    std::vector<uint8_t> stub(good.begin(), good.begin() + 40);
    EXPECT_FALSE(decode_jpeg(stub));
    EXPECT_FALSE(decode_jpeg(std::vector<uint8_t>{0xFF, 0xD8}));
    EXPECT_FALSE(decode_jpeg(std::vector<uint8_t>{'G', 'I', 'F', '8', '9', 'a'}));
}

TEST(Jpeg, DecodeImageTellsPngFromJpeg) {
    auto j = decode_image(make_jpeg(16, 16, false));
    ASSERT_TRUE(j) << j.error().to_string();
    EXPECT_EQ(j->width, 16);
    RgbaImage src{3, 2, 4, std::vector<uint8_t>(3 * 2 * 4, 200)};
    auto png = encode_png(src);
    ASSERT_TRUE(png);
    auto p = decode_image(std::span(reinterpret_cast<const uint8_t*>(png->data()), png->size()));
    ASSERT_TRUE(p) << p.error().to_string();
    EXPECT_EQ(p->width, 3);
    EXPECT_FALSE(decode_image(std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

} // namespace
} // namespace ezu::ui
