#include "diagnostics/ban_reason.h"

#include "core/text.h"

namespace ezu {

namespace {

bool in(unsigned char c, unsigned char lo, unsigned char hi) {
    return c >= lo && c <= hi;
}

// Where the control sequence starting at i ends (one past its last byte); a
// sequence cut off by the text's end runs to the end.
size_t sequence_end(std::string_view s, size_t i, bool csi) {
    size_t j = i;
    if (csi) {
        // Parameters, intermediates, then one final byte.
        while (j < s.size() && in(static_cast<unsigned char>(s[j]), 0x20, 0x3F))
            ++j;
        return j < s.size() && in(static_cast<unsigned char>(s[j]), 0x40, 0x7E) ? j + 1 : j;
    }
    // An operating-system command or string: up to BEL or ESC "\".
    while (j < s.size()) {
        if (s[j] == '\x07') return j + 1;
        if (s[j] == '\x1b' && j + 1 < s.size() && s[j + 1] == '\\') return j + 2;
        ++j;
    }
    return j;
}

// Terminal escape sequences removed whole, not only their escape byte: a
// reason written for a terminal ("мультиаккаунт\x1b[31m") shows as its words.
std::string without_escape_sequences(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // C1 CSI and OSC in their UTF-8 form (U+009B, U+009D).
        if (c == 0xC2 && i + 1 < s.size() &&
            (static_cast<unsigned char>(s[i + 1]) == 0x9B ||
             static_cast<unsigned char>(s[i + 1]) == 0x9D)) {
            i = sequence_end(s, i + 2, static_cast<unsigned char>(s[i + 1]) == 0x9B);
            continue;
        }
        if (c != 0x1B) {
            out.push_back(s[i++]);
            continue;
        }
        if (i + 1 >= s.size()) break;
        const char kind = s[i + 1];
        if (kind == '[') {
            i = sequence_end(s, i + 2, true);
        } else if (kind == ']' || kind == 'P' || kind == '_' || kind == '^' || kind == 'X') {
            i = sequence_end(s, i + 2, false);
        } else {
            // ESC, intermediates, one final byte ("\x1b(B", "\x1b7").
            size_t j = i + 1;
            while (j < s.size() && in(static_cast<unsigned char>(s[j]), 0x20, 0x2F))
                ++j;
            i = j < s.size() && in(static_cast<unsigned char>(s[j]), 0x30, 0x7E) ? j + 1 : j;
        }
    }
    return out;
}

} // namespace

std::string ban_reason_for_display(std::string_view reason) {
    return display_line(without_escape_sequences(reason), kBanReasonMaxChars);
}

} // namespace ezu
