// The ban screen's reason line: control characters and terminal escape
// sequences gone, at most 100 characters, never a character cut in two.
#include <gtest/gtest.h>

#include "core/text.h"
#include "diagnostics/ban_reason.h"

namespace ezu {
namespace {

TEST(BanReason, MadeSafeAndShortForDisplay) {
    // A hundred two-byte letters make 200 bytes, so a limit counted in bytes would cut this text
    // and one counted in characters would not.
    const std::string cyr100 = [] {
        std::string s;
        for (int i = 0; i < 100; ++i)
            s += "ж";
        return s;
    }();
    struct Case {
        std::string_view name;
        std::string in;
        std::string want;
    };
    // Several literals are split because a hex escape takes in any hex digit that follows: "\x07b"
    // would be read as one escape. Line breaks and tabs turn into one space apiece without
    // merging, so "\r\t" gives two. Removal comes before the count: 100 letters and two controls
    // stay whole, with no ellipsis. A cut text is 100 characters plus the ellipsis, which is not
    // part of the limit.
    const Case cases[] = {
        {"plain", "cheating", "cheating"},
        {"empty", "", ""},
        {"line breaks and tabs become spaces", "a\nb\r\tc", "a b  c"},
        {"other controls removed", std::string("ab\x00\x7f", 4) + "c\u0085d", "abcd"},
        {"colour sequences removed whole", "мультиаккаунт\x1b[31m", "мультиаккаунт"},
        {"sequences with parameters", "\x1b[1;31mбан\x1b[0m за \x1b[38;5;196mчит", "бан за чит"},
        {"a window title command",
         "a\x1b]0;title\x07"
         "b\x1b]2;t\x1b\\c",
         "abc"},
        {"character set and cursor saves",
         "a\x1b(Bb\x1b"
         "7c",
         "abc"},
        {"eight-bit introducer", "a\u009B31mb", "ab"},
        {"cut off at the end", "reason\x1b[3", "reason"},
        {"a lone escape at the end", "reason\x1b", "reason"},
        {"direction overrides removed", "abc\u202Edef\u2066g", "abcdefg"},
        {"invalid bytes become a replacement",
         "a\xff"
         "b",
         "a\uFFFD"
         "b"},
        {"exactly 100 kept whole", std::string(100, 'x'), std::string(100, 'x')},
        {"101 cut to 100 and an ellipsis", std::string(101, 'x'), std::string(100, 'x') + "…"},
        {"150 cut to 100", std::string(150, 'y'), std::string(100, 'y') + "…"},
        {"100 two-byte characters kept whole", cyr100, cyr100},
        {"cut counts characters, not bytes", cyr100 + "ж", cyr100 + "…"},
        {"removed controls do not count", std::string(100, 'z') + "\x01\x02",
         std::string(100, 'z')},
    };
    for (const auto& c : cases) {
        std::string got = ban_reason_for_display(c.in);
        EXPECT_EQ(got, c.want) << c.name;
        // Checked apart from the expected text, so a cut inside a character is reported as such.
        EXPECT_TRUE(is_valid_utf8(got)) << c.name;
    }
}

} // namespace
} // namespace ezu
