// Pictures decoded at the size they are drawn at: the size chosen for a
// place (cover it, never scale up, at most twice its pixels, within the
// texture limit), and the decoding that folds rows into that size as they
// come, so that a large picture never stands whole in memory: for PNG the
// result is exactly the whole picture scaled with the same box filter; for
// JPEG the decoder's own reduction comes first, so the size and the colours
// are checked, not every byte.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "image/picture.h"
#include "support/jpeg_encode.h"

namespace ezu {
namespace {

// A picture whose every pixel differs from its neighbours, so that a wrong
// box shows in the bytes.
RgbaImage noise(int w, int h, uint32_t seed) {
    RgbaImage img;
    img.width = w;
    img.height = h;
    img.pixels.resize(size_t(w) * h * 4);
    uint32_t v = seed * 2654435761u + 1;
    for (auto& b : img.pixels) {
        v ^= v << 13;
        v ^= v >> 17;
        v ^= v << 5;
        b = uint8_t(v);
    }
    return img;
}

std::span<const uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::vector<uint8_t> flat_jpeg(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
    return testing_support::encode_jpeg({.width = width, .height = height},
                                        [&](int, std::vector<uint8_t>& row) {
                                            for (int x = 0; x < width; ++x) {
                                                row[size_t(x) * 3] = r;
                                                row[size_t(x) * 3 + 1] = g;
                                                row[size_t(x) * 3 + 2] = b;
                                            }
                                        });
}

TEST(PictureSize, ChosenForThePlaceItIsDrawnIn) {
    struct Case {
        std::string_view name;
        int w, h;
        DrawSize drawn;
        int max_side;
        int want_w, want_h;
    };
    const Case cases[] = {
        {"natural", 800, 600, {}, 4096, 800, 600},
        {"natural over the texture limit", 8000, 2000, {}, 4096, 4096, 1024},
        {"square into a wide tile: covers it", 4096, 4096, {320, 180}, 4096, 320, 320},
        {"never scaled up", 100, 50, {320, 180}, 4096, 100, 50},
        {"same shape", 1920, 1080, {320, 180}, 4096, 320, 180},
        // Covering a wide place with a tall picture would take 20 times its
        // pixels; twice is the most it gets.
        {"tall into wide: at most twice the pixels", 1000, 8000, {400, 100}, 4096, 100, 800},
        {"one side zero is natural", 640, 480, {0, 180}, 4096, 640, 480},
    };
    for (const Case& c : cases) {
        const DrawSize got = decoded_size(c.w, c.h, c.drawn, c.max_side);
        EXPECT_EQ(got.width, c.want_w) << c.name;
        EXPECT_EQ(got.height, c.want_h) << c.name;
        if (!c.drawn.natural()) {
            EXPECT_LE(size_t(got.width) * size_t(got.height) * 4, decoded_bytes_cap(c.drawn))
                << c.name;
        }
    }
    EXPECT_EQ(decoded_bytes_cap({}), 0u);
}

TEST(PictureSize, PngFoldsRowsIntoTheBoxFilterOfTheWholePicture) {
    struct Case {
        std::string_view name;
        int w, h;
        DrawSize drawn;
    };
    const Case cases[] = {
        {"even steps", 640, 480, {160, 120}}, {"uneven steps", 997, 613, {131, 71}},
        {"one row", 300, 1, {30, 1}},         {"tall", 37, 900, {10, 40}},
        {"not scaled", 64, 48, {320, 180}},
    };
    for (const Case& c : cases) {
        const RgbaImage src = noise(c.w, c.h, uint32_t(c.w * 7 + c.h));
        const auto png = encode_png(src);
        ASSERT_TRUE(png) << c.name;
        const auto got = decode_image_to(bytes_of(*png), PictureLimits{}, c.drawn, 4096);
        ASSERT_TRUE(got) << c.name << ": " << got.error().to_string();
        const DrawSize size = decoded_size(c.w, c.h, c.drawn, 4096);
        const RgbaImage want = downscale_to(src, size.width, size.height);
        EXPECT_EQ(got->width, want.width) << c.name;
        EXPECT_EQ(got->height, want.height) << c.name;
        EXPECT_TRUE(got->pixels == want.pixels) << c.name;
        EXPECT_EQ(got->source_channels, 4) << c.name;
    }
}

TEST(PictureSize, JpegIsReducedByTheDecoderThenFolded) {
    const std::vector<uint8_t> jpeg = flat_jpeg(2048, 1024, 200, 40, 90);
    const auto got = decode_image_to(jpeg, PictureLimits{}, {320, 180}, 4096);
    ASSERT_TRUE(got) << got.error().to_string();
    const DrawSize size = decoded_size(2048, 1024, {320, 180}, 4096);
    EXPECT_EQ(got->width, size.width);
    EXPECT_EQ(got->height, size.height);
    EXPECT_EQ(got->source_channels, 3);
    for (size_t i = 0; i < got->pixels.size(); i += 4) {
        ASSERT_NEAR(got->pixels[i], 200, 4) << i;
        ASSERT_NEAR(got->pixels[i + 1], 40, 4) << i;
        ASSERT_NEAR(got->pixels[i + 2], 90, 4) << i;
        ASSERT_EQ(got->pixels[i + 3], 255) << i;
    }
    // Natural: its own size, as decode_image gives it.
    const auto whole = decode_image_to(jpeg, PictureLimits{}, {}, 4096);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->width, 2048);
    EXPECT_EQ(whole->height, 1024);
}

TEST(PictureSize, TheLimitsHoldWhateverTheSize) {
    // A header over the caps is refused before anything is decoded (libpng
    // names a side over its user limit an invalid header).
    const RgbaImage src = noise(300, 200, 3);
    const auto png = encode_png(src);
    ASSERT_TRUE(png);
    PictureLimits tight;
    tight.max_side = 256;
    const auto refused = decode_image_to(bytes_of(*png), tight, {32, 32}, 4096);
    ASSERT_FALSE(refused);
    const std::string why = refused.error().to_string();
    EXPECT_TRUE(why.find("too large") != std::string::npos ||
                why.find("Invalid IHDR data") != std::string::npos)
        << why;
    // A truncated file fails rather than coming back half decoded.
    const std::string cut = png->substr(0, png->size() / 2);
    EXPECT_FALSE(decode_image_to(bytes_of(cut), PictureLimits{}, {32, 32}, 4096));
    EXPECT_FALSE(decode_image_to(bytes_of("GIF89a......"), PictureLimits{}, {32, 32}, 4096));
}

} // namespace
} // namespace ezu
