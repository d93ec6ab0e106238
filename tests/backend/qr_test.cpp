// QR matrices read back by an independent decoder (zbar): the matrix is
// drawn as a grey image with a quiet zone and must decode to the exact
// text. The format information in the matrix is read too, to check the
// error-correction level the code was made with.
#include "backend/qr.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <zbar.h>

namespace ezu {
namespace {

using namespace zbar;

// The decoded text, or none when zbar finds no QR code.
std::optional<std::string> decode(const QrMatrix& m, unsigned scale = 4, unsigned quiet = 4) {
    const unsigned side = (m.size + 2 * quiet) * scale;
    std::vector<uint8_t> pixels(static_cast<size_t>(side) * side, 0xFF);
    for (unsigned y = 0; y < m.size; ++y) {
        for (unsigned x = 0; x < m.size; ++x) {
            if (!m.dark(x, y)) continue;
            for (unsigned dy = 0; dy < scale; ++dy) {
                for (unsigned dx = 0; dx < scale; ++dx) {
                    pixels[static_cast<size_t>((y + quiet) * scale + dy) * side +
                           (x + quiet) * scale + dx] = 0;
                }
            }
        }
    }
    zbar_image_scanner_t* scanner = zbar_image_scanner_create();
    zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    // Raw bytes back, with no guessing at character sets.
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
    zbar_image_t* image = zbar_image_create();
    zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image, side, side);
    zbar_image_set_data(image, pixels.data(), pixels.size(), nullptr);
    std::optional<std::string> out;
    if (zbar_scan_image(scanner, image) > 0) {
        const zbar_symbol_t* symbol = zbar_image_first_symbol(image);
        if (symbol != nullptr && zbar_symbol_get_type(symbol) == ZBAR_QRCODE) {
            out.emplace(zbar_symbol_get_data(symbol), zbar_symbol_get_data_length(symbol));
        }
    }
    zbar_image_destroy(image);
    zbar_image_scanner_destroy(scanner);
    return out;
}

// The error-correction level in the matrix's first copy of the format
// information: "L", "M", "Q" or "H".
std::string ec_level(const QrMatrix& m) {
    // Bit 0 is read first: column 8 going down (skipping the timing row),
    // then row 8 going left (skipping the timing column).
    const unsigned pos[15][2] = {{8, 0}, {8, 1}, {8, 2}, {8, 3}, {8, 4}, {8, 5}, {8, 7}, {8, 8},
                                 {7, 8}, {5, 8}, {4, 8}, {3, 8}, {2, 8}, {1, 8}, {0, 8}};
    unsigned format = 0;
    for (unsigned i = 0; i < 15; ++i) {
        if (m.dark(pos[i][0], pos[i][1])) format |= 1u << i;
    }
    format ^= 0x5412;
    switch (format >> 13) {
    case 0:
        return "M";
    case 1:
        return "L";
    case 2:
        return "H";
    default:
        return "Q";
    }
}

TEST(QrImage, MatricesDecodeBackToTheirText) {
    std::string long_link = "https://pay.example/qr?";
    while (long_link.size() < 1500)
        long_link += "sum=30000&cur=RUB&purpose=topup&";
    struct Case {
        std::string_view name;
        std::string text;
        unsigned size;     // 0: not checked
        std::string level; // "": not checked
    };
    const Case cases[] = {
        {"digits: version 1 holds them even at H", "1234", 21, "H"},
        {"upper-case letters: Q still fits version 1", "HELLO WORLD", 21, "Q"},
        {"14 bytes fill version 1 at M", "abcdefghijklmn", 21, "M"},
        {"a payment link: version 3, raised to Q", "https://pay.example/0123456789", 29, "Q"},
        {"Cyrillic UTF-8", "Оплата 300 руб — мирты", 0, ""},
        {"a long link", long_link, 0, ""},
        {"a NUL inside", std::string("a\0b", 3), 21, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QrMatrix m = qr_image(c.text);
        ASSERT_GT(m.size, 0u);
        ASSERT_EQ(m.modules.size(), static_cast<size_t>(m.size) * m.size);
        EXPECT_EQ((m.size - 17) % 4, 0u) << "a QR side is 17 + 4 * version";
        for (uint8_t v : m.modules)
            ASSERT_LE(v, 1u);
        if (c.size) {
            EXPECT_EQ(m.size, c.size);
        }
        if (!c.level.empty()) {
            EXPECT_EQ(ec_level(m), c.level);
        }
        // The top-left finder: a dark 7 x 7 ring around a light ring.
        EXPECT_TRUE(m.dark(0, 0) && m.dark(6, 6) && !m.dark(1, 1) && m.dark(3, 3) && !m.dark(7, 7));
        auto text = decode(m);
        ASSERT_TRUE(text) << "zbar found no code";
        EXPECT_EQ(*text, c.text);
    }
}

TEST(QrImage, TextsNoVersionHoldsGiveAnEmptyMatrix) {
    struct Case {
        std::string_view name;
        std::string text;
        bool fits;
    };
    const Case cases[] = {
        {"2331 bytes: the most version 40 holds at M", std::string(2331, 'a'), true},
        {"2332 bytes", std::string(2332, 'a'), false},
        {"far too long", std::string(100'000, '7'), false},
    };
    for (const Case& c : cases) {
        QrMatrix m = qr_image(c.text);
        EXPECT_EQ(m.size > 0, c.fits) << c.name;
        EXPECT_EQ(m.modules.size(), static_cast<size_t>(m.size) * m.size) << c.name;
        if (c.fits) {
            EXPECT_EQ(m.size, 177u) << c.name;
        }
    }
}

} // namespace
} // namespace ezu
