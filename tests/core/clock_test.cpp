/*
 * Checks the two clocks behind the Clock interface: a fake one that moves only when told to, and
 * the system one that follows real time. The fake keeps a steady and a wall time, which advance
 * and sleep_for move together and set_wall splits apart. Its sleeps return at once and are kept in
 * a list for a test to inspect. The system clock is bracketed between direct readings of the
 * standard clocks.
 */
#include "core/clock.h"

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ezu {
namespace {

using namespace std::chrono_literals;

TEST(FakeClock, AdvanceMovesBothTimesByTheSameAmount) {
    FakeClock clock;
    const auto steady0 = clock.now();
    const auto wall0 = clock.wall_now();
    // Two calls in different units must add up: 1500 ms and 2 s make 3500 ms on both times.
    clock.advance(1500ms);
    clock.advance(2s);
    EXPECT_EQ(clock.now() - steady0, 3500ms);
    EXPECT_EQ(clock.wall_now() - wall0, 3500ms);
}

TEST(FakeClock, StartsAtAFixedWallTime) {
    FakeClock clock;
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch())
                  .count(),
              1704067200); // 2024-01-01 00:00:00 UTC: same start every run
    const auto steady = std::chrono::steady_clock::time_point(10s);
    const auto wall = std::chrono::system_clock::time_point(20s);
    FakeClock placed(steady, wall);
    EXPECT_EQ(placed.now(), steady);
    EXPECT_EQ(placed.wall_now(), wall);
}

TEST(FakeClock, SleepAdvancesInsteadOfWaitingAndIsRecorded) {
    FakeClock clock;
    const auto steady0 = clock.now();
    const auto wall0 = clock.wall_now();
    const auto real0 = std::chrono::steady_clock::now();
    clock.sleep_for(std::chrono::hours(5));
    // A negative sleep moves neither time, so the total below is 5 h and 250 ms, but the call is
    // still recorded.
    clock.sleep_for(-3ms);
    clock.sleep_for(250ms);
    // Measured on the real steady clock, since the fake one has just jumped by five hours.
    EXPECT_LT(std::chrono::steady_clock::now() - real0, 2s) << "a fake sleep must not wait";
    EXPECT_EQ(clock.now() - steady0, std::chrono::hours(5) + 250ms);
    EXPECT_EQ(clock.wall_now() - wall0, std::chrono::hours(5) + 250ms);
    const std::vector<std::chrono::milliseconds> expected = {std::chrono::hours(5), -3ms, 250ms};
    // The list holds the durations as requested, in call order, so the -3 ms is not clamped to
    // zero.
    EXPECT_EQ(clock.sleeps(), expected);
}

TEST(FakeClock, SteadyTimeNeverGoesBackWallTimeMaySet) {
    FakeClock clock;
    const auto steady0 = clock.now();
    // A negative advance must leave steady time where it was. The wall time is moved back through
    // set_wall instead.
    clock.advance(-5s);
    EXPECT_EQ(clock.now(), steady0);
    const auto earlier = clock.wall_now() - std::chrono::hours(24);
    clock.set_wall(earlier);
    EXPECT_EQ(clock.wall_now(), earlier);
    EXPECT_EQ(clock.now(), steady0) << "setting the wall leaves steady time alone";
}

TEST(FakeClock, ConcurrentAdvancesAllCount) {
    FakeClock clock;
    const auto steady0 = clock.now();
    constexpr int kThreads = 4;
    constexpr int kEach = 10000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&clock, t] {
            for (int i = 0; i < kEach; ++i) {
                // Even threads advance and odd ones sleep, so both ways of moving the time compete
                // with each other and with the reads below. A lost update would leave the total
                // short.
                if (t % 2 == 0) {
                    clock.advance(1ms);
                } else {
                    clock.sleep_for(1ms);
                }
                (void)clock.now();
                (void)clock.wall_now();
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(clock.now() - steady0, std::chrono::milliseconds(kThreads * kEach));
    // Only the two odd threads sleep, 10000 times each, so 20000 entries are expected, while all
    // four move the time, by 40000 ms in total.
    EXPECT_EQ(clock.sleeps().size(), static_cast<size_t>(kThreads / 2 * kEach));
}

TEST(SystemClock, FollowsTheRealClocks) {
    Clock& clock = system_clock();
    EXPECT_EQ(&clock, &system_clock()) << "one process-wide instance";
    // The real readings go around those of the clock under test. With before <= t0 and t1 <=
    // after, it must share the time base of steady_clock and not merely run at the same speed.
    const auto before = std::chrono::steady_clock::now();
    const auto t0 = clock.now();
    clock.sleep_for(30ms);
    const auto t1 = clock.now();
    const auto after = std::chrono::steady_clock::now();
    EXPECT_GE(t0, before);
    EXPECT_GE(t1 - t0, 30ms);
    EXPECT_LE(t1, after);
    const auto wall = clock.wall_now();
    const auto real_wall = std::chrono::system_clock::now();
    // The two wall readings are taken one after the other and the system time may be adjusted
    // between them, so they need only be close.
    EXPECT_LT(std::chrono::abs(real_wall - wall), 5s);
}

} // namespace
} // namespace ezu
