// QR codes of payment links: a text in, the square matrix of modules out,
// for the payment modal to draw. The code is QR Code Model 2 with segment
// modes chosen by the encoder, error correction M (raised to Q or H when
// that fits the same version), the smallest version that fits and the
// encoder's own mask. No quiet zone is added. A text that no version can
// hold gives the empty matrix (size 0), never an error: the payment stays
// usable through its link.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace ezu {

struct QrMatrix {
    // size * size bytes, row by row from the top, left to right: 1 dark,
    // 0 light.
    std::vector<uint8_t> modules;
    // Modules per side; 0 when no code could be made.
    unsigned size = 0;

    bool dark(unsigned x, unsigned y) const {
        return modules[static_cast<size_t>(y) * size + x] != 0;
    }
};

QrMatrix qr_image(std::string_view text);

} // namespace ezu
