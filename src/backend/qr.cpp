#include "backend/qr.h"

#include <qrencode.h>

#include <memory>
#include <string>

namespace ezu {

namespace {

struct QrFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};
using QrPtr = std::unique_ptr<QRcode, QrFree>;

// Version 0 lets the encoder pick the smallest version that holds the text
// at this level; a given version is the smallest it may use.
QrPtr encode(const std::string& text, int version, QRecLevel level) {
    // A C string cannot hold NUL; such a text goes in as bytes, one segment.
    if (text.find('\0') != std::string::npos) {
        return QrPtr(QRcode_encodeData(static_cast<int>(text.size()),
                                       reinterpret_cast<const unsigned char*>(text.data()), version,
                                       level));
    }
    return QrPtr(QRcode_encodeString(text.c_str(), version, level, QR_MODE_8, 1));
}

} // namespace

QrMatrix qr_image(std::string_view text) {
    // No version holds more than 7089 characters (digits, at level L); a
    // longer text is not worth handing to the encoder.
    constexpr size_t kMostAnyCodeHolds = 7089;
    if (text.size() > kMostAnyCodeHolds) return {};
    const std::string owned(text);
    QrPtr code = encode(owned, 0, QR_ECLEVEL_M);
    if (!code) return {};
    // Spare room in the chosen version buys a stronger level for free.
    for (QRecLevel stronger : {QR_ECLEVEL_H, QR_ECLEVEL_Q}) {
        QrPtr raised = encode(owned, code->version, stronger);
        if (raised && raised->version == code->version) {
            code = std::move(raised);
            break;
        }
    }
    QrMatrix out;
    out.size = static_cast<unsigned>(code->width);
    out.modules.resize(static_cast<size_t>(out.size) * out.size);
    for (size_t i = 0; i < out.modules.size(); ++i)
        out.modules[i] = code->data[i] & 1u;
    return out;
}

} // namespace ezu
