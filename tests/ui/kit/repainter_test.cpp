// The repainter: earliest deadline wins, the waker fires only when a request
// brings the next frame forward, reached deadlines are served by a frame, and
// requests from many threads at once lose nothing.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "ui/kit/repainter.h"

namespace ezu::ui {
namespace {

using namespace std::chrono_literals;

TEST(Repainter, KeepsTheEarliestDeadlineAndWakesOnlyForIt) {
    FakeClock clock;
    Repainter r(clock);
    int wakes = 0;
    r.set_waker([&] { ++wakes; });
    EXPECT_EQ(r.wait_time(), std::nullopt);

    r.request_repaint_after(100ms);
    EXPECT_EQ(r.wait_time(), std::chrono::nanoseconds(100ms));
    EXPECT_EQ(wakes, 1);
    r.request_repaint_after(200ms); // later: changes nothing
    EXPECT_EQ(r.wait_time(), std::chrono::nanoseconds(100ms));
    EXPECT_EQ(wakes, 1);
    r.request_repaint_after(50ms);
    EXPECT_EQ(r.wait_time(), std::chrono::nanoseconds(50ms));
    EXPECT_EQ(wakes, 2);

    clock.advance(20ms);
    EXPECT_EQ(r.wait_time(), std::chrono::nanoseconds(30ms));
    r.frame_started(); // not reached yet: stays
    EXPECT_EQ(r.wait_time(), std::chrono::nanoseconds(30ms));
    clock.advance(40ms);
    EXPECT_EQ(r.wait_time(), std::chrono::nanoseconds::zero());
    r.frame_started(); // served by this frame
    EXPECT_EQ(r.wait_time(), std::nullopt);

    r.request_repaint();
    EXPECT_EQ(r.wait_time(), std::chrono::nanoseconds::zero());
    EXPECT_EQ(wakes, 3);
    r.request_repaint_after(-5ms); // as soon as possible, not in the past
    EXPECT_EQ(r.deadline(), clock.now());
}

TEST(Repainter, RequestsFromManyThreadsKeepTheEarliest) {
    FakeClock clock;
    Repainter r(clock);
    std::atomic<int> wakes{0};
    r.set_waker([&] { wakes.fetch_add(1); });
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&r, t] {
            for (int i = 0; i < 200; ++i)
                r.request_repaint_after(std::chrono::milliseconds(1000 - t * 100 - i));
        });
    }
    for (auto& t : threads)
        t.join();
    // The smallest delay asked for anywhere: 1000 - 700 - 199.
    EXPECT_EQ(r.wait_time(), std::chrono::nanoseconds(101ms));
    EXPECT_GE(wakes.load(), 1);
}

} // namespace
} // namespace ezu::ui
