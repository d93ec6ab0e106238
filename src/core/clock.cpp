/*
 * Real time comes straight from the standard clocks, while the fake keeps its two times and its
 * sleep log under one mutex, so a sleep on one thread and an advance on another never interleave.
 * The stoppable wait picks its method by whether it was handed the process-wide clock object.
 */
#include "core/clock.h"

#include <condition_variable>
#include <thread>

namespace ezu {

std::chrono::steady_clock::time_point SystemClock::now() {
    return std::chrono::steady_clock::now();
}

std::chrono::system_clock::time_point SystemClock::wall_now() {
    return std::chrono::system_clock::now();
}

void SystemClock::sleep_for(std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
}

FakeClock::FakeClock()
    : FakeClock(std::chrono::steady_clock::time_point(std::chrono::hours(24 * 365)),
                std::chrono::system_clock::time_point(std::chrono::seconds(1704067200))) {}

FakeClock::FakeClock(std::chrono::steady_clock::time_point steady,
                     std::chrono::system_clock::time_point wall)
    : steady_(steady), wall_(wall) {}

std::chrono::steady_clock::time_point FakeClock::now() {
    std::lock_guard lock(mutex_);
    return steady_;
}

std::chrono::system_clock::time_point FakeClock::wall_now() {
    std::lock_guard lock(mutex_);
    return wall_;
}

void FakeClock::sleep_for(std::chrono::milliseconds d) {
    std::lock_guard lock(mutex_);
    // Logged before the sign check, so zero and negative requests also show up in sleeps(), though
    // they move no time.
    sleeps_.push_back(d);
    if (d <= std::chrono::milliseconds::zero()) return;
    steady_ += d;
    wall_ += d;
}

void FakeClock::advance(std::chrono::nanoseconds d) {
    if (d <= std::chrono::nanoseconds::zero()) return;
    std::lock_guard lock(mutex_);
    steady_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
}

void FakeClock::set_wall(std::chrono::system_clock::time_point wall) {
    std::lock_guard lock(mutex_);
    wall_ = wall;
}

std::vector<std::chrono::milliseconds> FakeClock::sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

Clock& system_clock() {
    // Never destroyed: detached workers may still ask for the time while
    // the process ends.
    static SystemClock* clock = new SystemClock();
    return *clock;
}

bool sleep_unless_stopped(Clock& clock, std::chrono::milliseconds d, const std::stop_token& stop) {
    if (stop.stop_requested()) return false;
    // Compared by address: a separate SystemClock instance would take the plain sleep below, which
    // a stop cannot cut short.
    if (&clock == &system_clock()) {
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock lock(mutex);
        // The predicate is never true and nothing notifies, so only the time-out or a stop ends
        // the wait; wait_for returns false either way, and stop_requested() decides the result.
        return !woken.wait_for(lock, stop, d, [] { return false; }) && !stop.stop_requested();
    }
    clock.sleep_for(d);
    return !stop.stop_requested();
}

} // namespace ezu
