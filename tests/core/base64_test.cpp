// Base64 both ways: the padding cases, every byte value, and text that is
// not base64.
#include <string>

#include <gtest/gtest.h>

#include "core/base64.h"

namespace ezu {
namespace {

TEST(Base64, RoundTripsWithThePaddingOfEachLength) {
    std::string all_bytes;
    for (int i = 0; i < 256; ++i)
        all_bytes.push_back(static_cast<char>(i));
    // The lengths 0 to 3 cover no padding, two signs, one sign and none again. The last row gives
    // its length because the zero byte would end a plain literal: 00 FF splits into 000000 001111
    // 111100, which is "AP8" and one sign.
    const std::pair<std::string, std::string> cases[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {std::string("\0\xff", 2), "AP8="}};
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(base64_encode(bytes), text);
        EXPECT_EQ(base64_decode(text), bytes) << text;
    }
    EXPECT_EQ(base64_decode(base64_encode(all_bytes)), all_bytes);
}

TEST(Base64, RefusesTextThatIsNotBase64) {
    // The first has three characters, not a multiple of four. The other two have a fitting length
    // but characters outside the alphabet.
    for (const char* text : {"Zg=", "Zm9v!A==", "****"})
        EXPECT_EQ(base64_decode(text), std::nullopt) << text;
}

} // namespace
} // namespace ezu
