// Animations on the GUI clock and the repaint requests they make, driven by a
// fake clock.
#include <chrono>
#include <string_view>

#include <gtest/gtest.h>

#include "ui/headless.h"
#include "ui/kit/animation.h"

namespace ezu::ui {
namespace {

using namespace std::chrono_literals;
using testing_support::Headless;

TEST(BoolAnimation, MovesLinearlyTowardItsTarget) {
    struct Step {
        std::string_view name;
        std::chrono::milliseconds advance;
        bool target;
        float want;
    };
    // Hover amounts over 0.12 s, as the pages use them.
    const Step steps[] = {
        {"first sight is the target itself", 0ms, false, 0.f},
        {"half way after half the time", 60ms, true, 0.5f},
        {"there after the whole time", 60ms, true, 1.f},
        {"stays there", 500ms, true, 1.f},
        {"back a quarter", 30ms, false, 0.75f},
        {"turning again moves from where it is", 30ms, true, 1.f},
        {"all the way down", 200ms, false, 0.f},
    };
    AnimationStore store;
    double now = 0;
    Id id = uid("card_hover", "inst-1");
    for (const Step& s : steps) {
        now += std::chrono::duration<double>(s.advance).count();
        Animated a = store.animate_bool(id, s.target, 0.12f, now);
        EXPECT_NEAR(a.value, s.want, 1e-4) << s.name;
        EXPECT_EQ(a.moving, a.value != (s.target ? 1.f : 0.f)) << s.name;
    }
    // First sight of another id while its target is true: at once 1.
    EXPECT_EQ(store.animate_bool(uid("other"), true, 0.12f, now).value, 1.f);
}

TEST(ValueAnimation, RunsEachLegOverTheWholeDuration) {
    AnimationStore store;
    Id id = uid("pd_lightbox_img_fade");
    EXPECT_EQ(store.animate_value(id, 0.f, 1.f, 0.0).value, 0.f);
    // The frame that changes the target still shows where the value was.
    EXPECT_EQ(store.animate_value(id, 10.f, 1.f, 1.0).value, 0.f);
    EXPECT_NEAR(store.animate_value(id, 10.f, 1.f, 1.5).value, 5.f, 1e-4);
    // Turning back midway starts from 5 and takes the whole duration again.
    EXPECT_NEAR(store.animate_value(id, 0.f, 1.f, 1.5).value, 5.f, 1e-4);
    EXPECT_NEAR(store.animate_value(id, 0.f, 1.f, 1.75).value, 3.75f, 1e-4);
    Animated end = store.animate_value(id, 0.f, 1.f, 3.0);
    EXPECT_EQ(end.value, 0.f);
    EXPECT_FALSE(end.moving);
    // Set at once: nothing left to move.
    store.set_value(id, 0.7f);
    Animated set = store.animate_value(id, 0.7f, 1.f, 3.1);
    EXPECT_EQ(set.value, 0.7f);
    EXPECT_FALSE(set.moving);
}

TEST(UiAnimation, AsksForFramesOnlyWhileMoving) {
    Headless h(false);
    h.frame(); // fonts baked, nothing animated
    Id id = uid("hover");
    float v = 0;
    h.frame([&] { v = h.ui.animate_bool(id, false, 0.12f); });
    EXPECT_EQ(v, 0.f);
    EXPECT_EQ(h.repainter.wait_time(), std::nullopt) << "a settled value must let the loop sleep";

    h.advance(30ms);
    h.frame([&] { v = h.ui.animate_bool(id, true, 0.12f); });
    EXPECT_NEAR(v, 0.25f, 1e-4);
    EXPECT_EQ(h.repainter.wait_time(), std::chrono::nanoseconds::zero())
        << "a moving value needs the next frame at once";

    h.advance(100ms);
    h.frame([&] { v = h.ui.animate_bool(id, true, 0.12f); });
    EXPECT_EQ(v, 1.f);
    EXPECT_EQ(h.repainter.wait_time(), std::nullopt);
}

TEST(UiAnimation, ClockStandingStillStillMakesFrames) {
    Headless h(false);
    Id id = uid("x");
    float v = -1;
    for (int i = 0; i < 3; ++i)
        h.frame([&] { v = h.ui.animate_value(id, 1.f, 0.5f); });
    EXPECT_EQ(v, 1.f);
    EXPECT_EQ(h.ui.time(), 0.0);
    h.advance(250ms);
    h.frame([&] { v = h.ui.animate_value(id, 0.f, 0.5f); });
    EXPECT_EQ(h.ui.time(), 0.25);
}

} // namespace
} // namespace ezu::ui
