/*
 * Decodes, checks, converts, trims and shortens text, as UTF-8 or by plain ASCII rules depending
 * on the function. The UTF-8 work goes through one strict decoder, decode_utf8, which reports a
 * bad sequence as length 0. Its callers choose their own answer to that: stop, copy the byte, or
 * put U+FFFD in its place; one that goes on must step over a byte itself, or its loop would never
 * end. Apart from a locale created once, the functions share no state.
 */
#include "core/text.h"

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cwctype>
#include <locale.h>
#include <vector>

namespace ezu {

namespace {

// The three-byte form of one UTF-16 unit; Java's modified UTF-8 writes
// surrogates this way.
void append_utf16_unit(std::string& out, char32_t unit) {
    // The unit 0xD83D, for example, becomes ED A0 BD.
    out.push_back(static_cast<char>(0xE0 | (unit >> 12)));
    out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
}

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Decodes one UTF-8 sequence at s[i]; returns the length, 0 when invalid.
size_t decode_utf8(std::string_view s, size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    size_t len;
    char32_t min;
    // The leading one bits of the first byte select the length, its remaining bits start the code
    // point, and min is the smallest value that needs that length. A lone continuation byte, or F8
    // and above, matches no branch and is invalid.
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // Must come before the loop, which reads s[i + k] without a bounds check.
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // The min test rejects overlong forms: C0 80 decodes to 0, which is below 0x80. By now cp
    // holds the rejected value, so a caller must look at the length before it uses cp.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

} // namespace

size_t utf8_sequence_length(std::string_view s, size_t i) {
    char32_t cp;
    return decode_utf8(s, i, cp);
}

bool is_valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        size_t len = utf8_sequence_length(s, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string to_java_modified_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        size_t len = decode_utf8(s, i, cp);
        if (len == 0) {
            // Each invalid byte is replaced on its own, so FF FF gives two U+FFFD.
            cp = 0xFFFD;
            len = 1;
        }
        i += len;
        if (cp == 0) {
            // The two-byte form keeps NUL bytes out of the output.
            out.append("\xC0\x80", 2);
        } else if (cp >= 0x10000) {
            // U+1F600 gives v = 0xF600, hence the units 0xD83D and 0xDE00: six bytes where UTF-8
            // has four.
            const char32_t v = cp - 0x10000;
            append_utf16_unit(out, 0xD800 + (v >> 10));
            append_utf16_unit(out, 0xDC00 + (v & 0x3FF));
        } else {
            append_utf8(out, cp);
        }
    }
    return out;
}

// cp is not checked: a surrogate or a value past U+10FFFF would produce bytes that are not valid
// UTF-8. U+20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

namespace {

bool is_unicode_space(char32_t c) {
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// The C.UTF-8 locale carries the full Unicode case tables independent of the
// user's locale settings.
locale_t utf8_locale() {
    // Created on first use and kept for the life of the process. It is null when the system cannot
    // supply the locale; to_lower_unicode then leaves non-ASCII characters unchanged.
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return loc;
}

} // namespace

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && is_ascii_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_ascii_space(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string_view trim_unicode(std::string_view s) {
    size_t begin = 0;
    while (begin < s.size()) {
        char32_t cp;
        size_t len = decode_utf8(s, begin, cp);
        // An invalid byte counts as text, so trimming stops there instead of skipping it.
        if (len == 0 || !is_unicode_space(cp)) break;
        begin += len;
    }
    size_t end = s.size();
    while (end > begin) {
        // Step back to the start of the last sequence.
        size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
            --start;
        char32_t cp;
        size_t len = decode_utf8(s, start, cp);
        // The sequence must reach exactly to `end`; a shorter one is followed by stray
        // continuation bytes, which are text and stay. For "a" followed by U+3000, start lands on
        // byte 1, len is 3 and end moves from 4 to 1. An invalid sequence has len 0, which never
        // equals end - start, so cp is not read then.
        if (len != end - start || !is_unicode_space(cp)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

// Bytes of 0x80 and above pass through unchanged, so valid UTF-8 stays valid.
std::string to_lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string to_lower_unicode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    locale_t loc = utf8_locale();
    size_t i = 0;
    while (i < s.size()) {
        char32_t cp;
        size_t len = decode_utf8(s, i, cp);
        if (len == 0) {
            out.push_back(s[i]);
            ++i;
            continue;
        }
        if (cp < 0x80) {
            out.push_back(cp >= 'A' && cp <= 'Z' ? static_cast<char>(cp - 'A' + 'a')
                                                 : static_cast<char>(cp));
        } else {
            // One character maps to one character, so lower-case forms made of several are not
            // produced. The byte length may still change, which is why the result is encoded
            // afresh rather than written over the input.
            char32_t lower =
                loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc)) : cp;
            append_utf8(out, lower);
        }
        i += len;
    }
    return out;
}

namespace {

bool steers_display(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || (cp >= 0x202a && cp <= 0x202e) ||
           (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200e || cp == 0x200f || cp == 0x061c;
}

} // namespace

std::string display_line(std::string_view text, size_t max_chars) {
    std::string out;
    size_t chars = 0;
    for (size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const size_t len = decode_utf8(text, i, cp);
        if (len == 0) cp = U'\uFFFD';
        i += len == 0 ? 1 : len;
        // These three also count as control characters in steers_display, so they must become a
        // space before that test or they would be removed.
        if (cp == U'\t' || cp == U'\n' || cp == U'\r')
            cp = U' ';
        else if (steers_display(cp))
            continue;
        // Tested only when one more character is about to be kept, so a text of exactly max_chars
        // gets no "…", nor do removed characters at its end cause one.
        if (chars == max_chars) {
            out += "…";
            break;
        }
        append_utf8(out, cp);
        ++chars;
    }
    return out;
}

std::string ellipsize_middle(std::string_view text, size_t n) {
    std::vector<size_t> starts; // byte offset of each character
    // The step of at least 1 keeps the loop moving over an invalid byte, which counts as one
    // character here.
    for (size_t i = 0; i < text.size(); i += std::max<size_t>(1, utf8_sequence_length(text, i)))
        starts.push_back(i);
    if (starts.size() <= n) return std::string(text);
    const size_t keep = n / 2 == 0 ? 0 : n / 2 - 1;
    std::string out(text.substr(0, keep < starts.size() ? starts[keep] : text.size()));
    out += "…";
    out += text.substr(starts[starts.size() - keep]);
    return out;
}

std::vector<std::string> terminated_fields(std::string_view text, char end) {
    std::vector<std::string> out;
    size_t at = 0;
    // Two ends in a row give an empty field: "a;;b" with ';' yields "a" and "", and the unended
    // "b" is dropped.
    for (size_t stop; (stop = text.find(end, at)) != std::string_view::npos; at = stop + 1)
        out.emplace_back(text.substr(at, stop - at));
    return out;
}

} // namespace ezu
