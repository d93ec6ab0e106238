/*
 * Both request calls funnel into request_at, the one place that sets a deadline and wakes the
 * loop. Until frame_started clears a reached deadline, further requests find it already due and
 * wake nobody.
 */
#include "ui/kit/repainter.h"

namespace ezu::ui {

void Repainter::request_repaint() {
    {
        // Counted even when request_at drops the request. The lock must end before that call,
        // which takes the same non-recursive mutex.
        std::lock_guard lock(mutex_);
        ++asks_now_;
    }
    request_at(clock_.now());
}

uint64_t Repainter::asks_now() const {
    std::lock_guard lock(mutex_);
    return asks_now_;
}

void Repainter::request_repaint_after(std::chrono::nanoseconds delay) {
    if (delay < std::chrono::nanoseconds::zero()) delay = std::chrono::nanoseconds::zero();
    request_at(clock_.now() + delay);
}

void Repainter::request_at(std::chrono::steady_clock::time_point t) {
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        if (deadline_ && *deadline_ <= t) return; // an earlier frame is already due
        deadline_ = t;
        // Copied under the lock and called after it, so the waker may call back into the repainter
        // without deadlock.
        wake = waker_;
    }
    if (wake) wake();
}

void Repainter::set_waker(std::function<void()> waker) {
    std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
}

void Repainter::frame_started() {
    auto now = clock_.now();
    std::lock_guard lock(mutex_);
    if (deadline_ && *deadline_ <= now) deadline_.reset();
}

std::optional<std::chrono::steady_clock::time_point> Repainter::deadline() const {
    std::lock_guard lock(mutex_);
    return deadline_;
}

std::optional<std::chrono::nanoseconds> Repainter::wait_time() const {
    auto now = clock_.now();
    std::lock_guard lock(mutex_);
    if (!deadline_) return std::nullopt;
    if (*deadline_ <= now) return std::chrono::nanoseconds::zero();
    return *deadline_ - now;
}

} // namespace ezu::ui
