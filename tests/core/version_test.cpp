/*
 * Checks how version texts are split into numbers and ordered. version_parts turns a text into a
 * list of 64-bit parts, and compare_versions is held to the order that such lists imply, with
 * missing parts counting as 0. Malformed text is no error in either function: it has a defined
 * numeric reading, which the tables pin down.
 */
#include "core/version.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace ezu {
namespace {

int sign_of(int v) {
    // Reduces a result to -1, 0 or 1, so the tests rely on the sign of compare_versions and not on
    // its size.
    return (v > 0) - (v < 0);
}

TEST(CompareVersions, Table) {
    struct Case {
        std::string_view name;
        std::string_view a;
        std::string_view b;
        int expected; // -1, 0, 1
    };
    // In "1.99999999999999999999" the second part does not fit in 64 bits and counts as 0, so the
    // text reads as 1.0 and loses to 1.1.
    const Case cases[] = {
        {"equal", "0.1.91", "0.1.91", 0},
        {"numeric, not textual", "0.1.10", "0.1.9", 1},
        {"1.10 after 1.9", "1.10", "1.9", 1},
        {"earlier part decides", "0.2", "0.1.91", 1},
        {"missing part is 0", "1.2", "1.2.0", 0},
        {"trailing zero part", "0.1.91.0", "0.1.91", 0},
        {"extra non-zero part", "0.1.91.1", "0.1.91", 1},
        {"leading zeros", "1.02", "1.2", 0},
        {"letters after the digits are ignored", "0.1.91a", "0.1.91", 0},
        {"part without digits is 0", "1.x", "1.0", 0},
        {"suffix does not make it newer", "0.1.91-beta", "0.1.92", -1},
        {"empty text is 0", "", "0", 0},
        {"empty parts are 0", "1..2", "1.0.2", 0},
        {"trailing dot", "1.", "1", 0},
        {"leading sign is not a digit", "+5", "0", 0},
        {"largest 64-bit part", "18446744073709551615", "18446744073709551614", 1},
        {"overflowing part is 0", "18446744073709551616", "0", 0},
        {"overflow loses to any number", "1.99999999999999999999", "1.1", -1},
        {"older", "0.1.90", "0.1.91", -1},
        {"major wins", "2", "1.999.999", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sign_of(compare_versions(c.a, c.b)), c.expected)
            << c.name << ": " << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign, and equality must hold both ways; a sort
        // would break otherwise.
        EXPECT_EQ(sign_of(compare_versions(c.b, c.a)), -c.expected)
            << c.name << " (swapped): " << c.b << " vs " << c.a;
    }
}

TEST(VersionParts, Table) {
    struct Case {
        std::string_view name;
        std::string_view text;
        std::vector<uint64_t> parts;
    };
    // A part's value is its leading digits, so "91a" is 91 but "rc2" is 0. Empty parts keep their
    // place: ".5." gives 0, 5, 0, and an empty text still gives one part.
    const Case cases[] = {
        {"plain", "0.1.91", {0, 1, 91}},
        {"empty", "", {0}},
        {"digits then letters", "0.1.91a", {0, 1, 91}},
        {"letters", "1.x", {1, 0}},
        {"letters then digits", "1.rc2", {1, 0}},
        {"empty parts", ".5.", {0, 5, 0}},
        {"largest", "18446744073709551615", {UINT64_MAX}},
        {"overflow", "18446744073709551616.3", {0, 3}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(version_parts(c.text), c.parts) << c.name;
}

} // namespace
} // namespace ezu
