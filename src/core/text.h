// Small text helpers shared by every subsystem: trimming, ASCII and Unicode
// case mapping, case-insensitive comparison of ASCII texts such as digests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ezu {

// Trims ASCII white space (space, tab, CR, LF, VT, FF).
std::string_view trim_ascii(std::string_view s);
// Trims Unicode white space (White_Space property) at both ends of UTF-8 text.
std::string_view trim_unicode(std::string_view s);

std::string to_lower_ascii(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);

// Lower-cases UTF-8 text by the Unicode simple lower-case mapping. Invalid
// bytes are kept as they stand.
std::string to_lower_unicode(std::string_view s);

// Length of the valid UTF-8 sequence at s[i]; 0 when the bytes there are not
// one (overlong forms, surrogates and values past U+10FFFF included).
size_t utf8_sequence_length(std::string_view s, size_t i);
bool is_valid_utf8(std::string_view s);

// The text in Java's modified UTF-8, as the game reads its data files:
// U+0000 as C0 80 and characters beyond the Basic Multilingual Plane as two
// three-byte surrogates. Invalid input bytes become U+FFFD.
std::string to_java_modified_utf8(std::string_view s);

// Appends the UTF-8 form of one code point.
void append_utf8(std::string& out, char32_t cp);

// A text from outside made safe to draw on one line: invalid UTF-8 becomes
// U+FFFD; tab, line feed and carriage return become a space; every other
// control character (C0, DEL, C1) and every bidirectional mark, override or
// isolate is removed. A result of more than `max_chars` characters keeps its
// first `max_chars` (never cutting a character in two) followed by "…".
std::string display_line(std::string_view text, size_t max_chars);

// The text itself when it has at most n characters, else its first n/2 - 1
// characters, "…" and its last n/2 - 1 characters.
std::string ellipsize_middle(std::string_view text, size_t n);

// The fields of a record whose every field ends with `end` (a NUL for the
// launcher's journals, which no path holds); text after the last `end` is
// no field.
std::vector<std::string> terminated_fields(std::string_view text, char end);

} // namespace ezu
