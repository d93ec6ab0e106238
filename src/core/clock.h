// Time as a dependency. Code that waits, times out, backs off or animates
// asks a Clock instead of the system, so tests can drive time by hand with a
// FakeClock and never sleep. system_clock() is the one real clock of the
// process.
#pragma once

#include <chrono>
#include <mutex>
#include <stop_token>
#include <vector>

namespace ezu {

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic time, for durations and deadlines.
    virtual std::chrono::steady_clock::time_point now() = 0;
    // Calendar time, for what is shown or stored.
    virtual std::chrono::system_clock::time_point wall_now() = 0;
    virtual void sleep_for(std::chrono::milliseconds d) = 0;
};

class SystemClock final : public Clock {
public:
    std::chrono::steady_clock::time_point now() override;
    std::chrono::system_clock::time_point wall_now() override;
    void sleep_for(std::chrono::milliseconds d) override;
};

// Time that moves only when told to. Thread-safe: a worker may sleep on it
// while the test advances it.
class FakeClock final : public Clock {
public:
    // Starts at 2024-01-01 00:00:00 UTC on the wall, at an arbitrary point of
    // steady time well away from its epoch.
    FakeClock();
    FakeClock(std::chrono::steady_clock::time_point steady,
              std::chrono::system_clock::time_point wall);

    std::chrono::steady_clock::time_point now() override;
    std::chrono::system_clock::time_point wall_now() override;
    // Returns at once, having moved both times by d (negative counts as 0),
    // and remembers d for sleeps().
    void sleep_for(std::chrono::milliseconds d) override;

    // Moves both times forward; a negative d is ignored, because steady time
    // never goes back.
    void advance(std::chrono::nanoseconds d);
    // Sets the wall time alone, as when the user changes the system clock.
    void set_wall(std::chrono::system_clock::time_point wall);
    // Every sleep asked for so far, in order.
    std::vector<std::chrono::milliseconds> sleeps() const;

private:
    mutable std::mutex mutex_;
    std::chrono::steady_clock::time_point steady_;
    std::chrono::system_clock::time_point wall_;
    std::vector<std::chrono::milliseconds> sleeps_;
};

// The process-wide real clock.
Clock& system_clock();

// Waits `d` on `clock` unless `stop` is asked for first: false when it was.
// On the real clock a stop ends the wait at once; any other clock (a test's)
// sleeps `d` in one step and the stop is looked at before and after.
bool sleep_unless_stopped(Clock& clock, std::chrono::milliseconds d, const std::stop_token& stop);

} // namespace ezu
