// The decoders' work caps, with hostile files as their input: a progressive
// JPEG whose last scan is repeated hundreds of times (each repeat is a full
// pass over the picture's coefficients, so such a file costs minutes of CPU
// inside the size caps) is refused past the scan limit, and a decoding that
// runs out of its CPU-time budget is refused mid-way.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/picture.h"
#include "support/jpeg_encode.h"

namespace ezu {
namespace {

// A progressive colour picture of the given size, a soft gradient.
std::vector<uint8_t> progressive_jpeg(int width, int height) {
    return testing_support::encode_jpeg(
        {.width = width, .height = height, .quality = 90, .progressive = true},
        [&](int y, std::vector<uint8_t>& row) {
            for (int x = 0; x < width; ++x) {
                row[size_t(x) * 3 + 0] = uint8_t(x * 255 / width);
                row[size_t(x) * 3 + 1] = uint8_t(y * 255 / height);
                row[size_t(x) * 3 + 2] = 128;
            }
        });
}

// The same file with its last scan (SOS header and entropy data) repeated
// `repeats` more times before the end marker.
std::vector<uint8_t> with_repeated_last_scan(const std::vector<uint8_t>& jpeg, int repeats) {
    size_t sos = 0;
    for (size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) sos = i;
    const size_t eoi = jpeg.size() - 2;
    EXPECT_TRUE(sos > 0 && jpeg[eoi] == 0xFF && jpeg[eoi + 1] == 0xD9);
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + long(eoi));
    for (int i = 0; i < repeats; ++i)
        out.insert(out.end(), jpeg.begin() + long(sos), jpeg.begin() + long(eoi));
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

TEST(PictureLimits, RepeatedScansAreRefusedPastTheScanLimit) {
    const auto plain = progressive_jpeg(256, 256);
    ASSERT_TRUE(decode_image(plain, kOutsidePictureLimits));

    // A few repeats stay under the limit: a bogus progression is decoded as
    // the library decodes it.
    const auto few = with_repeated_last_scan(plain, 20);
    auto some = decode_image(few, kOutsidePictureLimits);
    ASSERT_TRUE(some) << some.error().to_string();
    EXPECT_EQ(some->width, 256);

    const auto hostile = with_repeated_last_scan(plain, 400);
    for (const PictureLimits& limits : {PictureLimits{}, kOutsidePictureLimits}) {
        auto refused = decode_image(hostile, limits);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().to_string().find("too many scans"), std::string::npos)
            << refused.error().to_string();
    }
}

TEST(PictureLimits, ADecodingPastItsCpuBudgetIsRefused) {
    const auto plain = progressive_jpeg(512, 512);
    PictureLimits none_left = kOutsidePictureLimits;
    none_left.cpu_budget = std::chrono::milliseconds(0);
    auto refused = decode_image(plain, none_left);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().to_string().find("took too long"), std::string::npos)
        << refused.error().to_string();
    // The same file within the usual budget decodes.
    EXPECT_TRUE(decode_image(plain, kOutsidePictureLimits));
}

} // namespace
} // namespace ezu
