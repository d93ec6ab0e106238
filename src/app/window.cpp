/*
 * Records window requests as plain state under one mutex, to be read back later. Repaints take two
 * separate paths: a request on the window itself sets a due time, while a call of the repaint
 * handle raises two counters in a shared block and wakes the waiter. Neither path touches the
 * other, and each is reset by its own take or wait.
 */
#include "app/window.h"

#include <utility>

namespace ezu::app {

HeadlessWindow::HeadlessWindow(Clock& clock) : clock_(clock), started_(clock.now()) {}

HeadlessWindow::~HeadlessWindow() = default;

void HeadlessWindow::show() {
    std::lock_guard lock(mutex_);
    visible_ = true;
    minimized_ = false;
    ++shows_;
}

void HeadlessWindow::hide() {
    std::lock_guard lock(mutex_);
    visible_ = false;
    ++hides_;
}

void HeadlessWindow::minimize() {
    std::lock_guard lock(mutex_);
    minimized_ = true;
}

void HeadlessWindow::focus() {}

void HeadlessWindow::resize(float, float) {}

std::optional<std::pair<float, float>> HeadlessWindow::inner_size() {
    // Answers from the last placement, so there is no size until `place` is called; `resize` does
    // not change it.
    std::lock_guard lock(mutex_);
    if (!placement_) return std::nullopt;
    return std::pair{float(placement_->width), float(placement_->height)};
}

void HeadlessWindow::place(const WindowPlacement& placement) {
    std::lock_guard lock(mutex_);
    placement_ = placement;
}

std::optional<WindowPlacement> HeadlessWindow::placement() const {
    std::lock_guard lock(mutex_);
    return placement_;
}

void HeadlessWindow::due_at(std::chrono::steady_clock::time_point t) {
    std::lock_guard lock(mutex_);
    // The earliest time wins: with 80 ms pending, a request for 2500 ms changes nothing, and one
    // for 0 ms replaces it.
    if (!due_ || t < *due_) due_ = t;
}

void HeadlessWindow::request_repaint() {
    due_at(clock_.now());
}

void HeadlessWindow::request_repaint_after(std::chrono::milliseconds delay) {
    due_at(clock_.now() + delay);
}

Wake HeadlessWindow::repaint_handle() {
    // The handle holds the counter, not the window: workers may outlive it.
    return [wake = wake_] {
        wake->requests.fetch_add(1);
        {
            // Raised under the mutex the waiter tests it with, so a wake cannot fall between that
            // test and the sleep and be lost.
            std::lock_guard lock(wake->mutex);
            ++wake->pending;
        }
        wake->cv.notify_all();
    };
}

double HeadlessWindow::gui_time() {
    return std::chrono::duration<double>(clock_.now() - started_).count();
}

bool HeadlessWindow::visible() const {
    std::lock_guard lock(mutex_);
    return visible_;
}

bool HeadlessWindow::minimized() const {
    std::lock_guard lock(mutex_);
    return minimized_;
}

int HeadlessWindow::shows() const {
    std::lock_guard lock(mutex_);
    return shows_;
}

int HeadlessWindow::hides() const {
    std::lock_guard lock(mutex_);
    return hides_;
}

uint64_t HeadlessWindow::take_repaints() {
    return wake_->requests.exchange(0);
}

std::optional<std::chrono::steady_clock::time_point> HeadlessWindow::take_repaint_due() {
    std::lock_guard lock(mutex_);
    return std::exchange(due_, std::nullopt);
}

bool HeadlessWindow::wait_for_wake(std::chrono::milliseconds limit) {
    std::unique_lock lock(wake_->mutex);
    const bool woken = wake_->cv.wait_for(lock, limit, [&] { return wake_->pending > 0; });
    // Wakes merge: three before a wait give one true, and the next wait blocks again.
    wake_->pending = 0;
    return woken;
}

} // namespace ezu::app
