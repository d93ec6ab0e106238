// The play button's busy level: eased toward its target by the frame's time
// step, settling on it exactly.
#include <cmath>

#include <gtest/gtest.h>

#include "app/view/play.h"

namespace ezu::app {
namespace {

TEST(BusyLevel, EasesByTheTimeStepAndSettlesOnItsTarget) {
    struct Case {
        const char* name;
        float level;
        bool busy;
        double dt;
        float expected;
    };
    const float one_frame = 1.0f - std::exp(-8.0f * 0.016f);
    const float longest = 1.0f - std::exp(-0.8f);
    const Case cases[] = {
        {"rises by one frame", 0.0f, true, 0.016, one_frame},
        {"falls by one frame", 1.0f, false, 0.016, 1.0f - one_frame},
        {"a long pause counts as 0.1 s", 0.0f, true, 5.0, longest},
        {"a clock that went back counts as no time", 0.5f, true, -1.0, 0.5f},
        {"within 0.002 of the target it settles", 0.9985f, true, 0.001, 1.0f},
        {"within 0.001 it is left alone", 0.0009f, false, 0.1, 0.0009f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(next_busy_level(c.level, c.busy, c.dt), c.expected, 1e-5f) << c.name;
    }
    // Frame by frame it reaches its target exactly, and stays there.
    float level = 0;
    int frames = 0;
    while (level != 1.0f && frames < 1000) {
        level = next_busy_level(level, true, 0.016);
        ++frames;
    }
    EXPECT_EQ(level, 1.0f);
    EXPECT_LT(frames, 100);
    EXPECT_EQ(next_busy_level(level, true, 0.016), 1.0f);
}

} // namespace
} // namespace ezu::app
