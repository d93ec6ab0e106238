/*
 * Converts between raw bytes and padded Base64 text by sizing a buffer for OpenSSL's block coder,
 * then trimming it to the real length.
 */
#include "core/base64.h"

#include <openssl/evp.h>

namespace ezu {

std::string base64_encode(std::string_view bytes) {
    // The extra byte holds the NUL that EVP_EncodeBlock writes after the text: 4 input bytes need
    // 8 + 1, and the resize below drops the last.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // The block decoder counts padding as zero bytes.
    size_t padding = 0;
    // "TQ==" decodes to 3 bytes, less 2 for padding, which leaves 1.
    for (size_t i = text.size(); i > 0 && text[i - 1] == '=' && padding < 2; --i)
        ++padding;
    out.resize(static_cast<size_t>(n) - padding);
    return out;
}

} // namespace ezu
