#include "diagnostics/ban_reason.h"

#include "core/text.h"

namespace ezu {

namespace {

char32_t decode_at(std::string_view s, size_t i, size_t len) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    switch (len) {
    case 1:
        return b(0);
    case 2:
        return (char32_t(b(0) & 0x1f) << 6) | (b(1) & 0x3f);
    case 3:
        return (char32_t(b(0) & 0x0f) << 12) | (char32_t(b(1) & 0x3f) << 6) | (b(2) & 0x3f);
    default:
        return (char32_t(b(0) & 0x07) << 18) | (char32_t(b(1) & 0x3f) << 12) |
               (char32_t(b(2) & 0x3f) << 6) | (b(3) & 0x3f);
    }
}

bool steers_display(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || (cp >= 0x202a && cp <= 0x202e) ||
           (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200e || cp == 0x200f || cp == 0x061c;
}

} // namespace

std::string ban_reason_for_display(std::string_view reason) {
    std::string out;
    size_t chars = 0;
    bool cut = false;
    for (size_t i = 0; i < reason.size();) {
        size_t len = utf8_sequence_length(reason, i);
        char32_t cp = len == 0 ? U'\uFFFD' : decode_at(reason, i, len);
        i += len == 0 ? 1 : len;
        if (cp == U'\t' || cp == U'\n' || cp == U'\r')
            cp = U' ';
        else if (steers_display(cp))
            continue;
        if (chars == kBanReasonMaxChars) {
            cut = true;
            break;
        }
        append_utf8(out, cp);
        ++chars;
    }
    if (cut) out += "…";
    return out;
}

} // namespace ezu
