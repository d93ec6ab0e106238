// The status line's time: whole for its first seconds, then a short fade,
// then gone; nothing before it was set.
#include <chrono>
#include <string_view>

#include <gtest/gtest.h>

#include "ui/look/status_line.h"

namespace ezu {
namespace {

using namespace std::chrono_literals;

TEST(StatusLine, StandsWholeThenFadesThenIsGone) {
    const auto fade = kStatusLineFade;
    struct Case {
        std::string_view name;
        std::chrono::steady_clock::duration since;
        float low, high;
    };
    const Case cases[] = {
        {"a time before it was set", -1ms, 0, 0},
        {"just set", 0ms, 1, 1},
        {"the last moment whole", kStatusLineShown, 1, 1},
        {"half through the fade", kStatusLineShown + fade / 2, 0.45f, 0.55f},
        {"the fade is over", kStatusLineShown + fade, 0, 0},
        {"long after", 1h, 0, 0},
    };
    for (const Case& c : cases) {
        const float level = status_line_level(c.since);
        EXPECT_GE(level, c.low) << c.name;
        EXPECT_LE(level, c.high) << c.name;
    }
}

} // namespace
} // namespace ezu
