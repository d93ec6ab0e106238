/*
 * Calls a wake function from a worker thread at a regular interval until the handle is destroyed.
 * The handle and the thread share one State, whose stop flag is guarded by the mutex and announced
 * through the condition variable.
 */
#include "platform/keepalive.h"

#include <condition_variable>
#include <mutex>

#include "core/log.h"
#include "core/worker.h"

namespace ezu {

struct KeepAlive::State {
    std::mutex mutex;
    std::condition_variable cv;
    bool stop = false;
    WorkerHandle thread;
};

KeepAlive::KeepAlive(std::shared_ptr<State> state) : state_(std::move(state)) {}
KeepAlive::KeepAlive(KeepAlive&&) noexcept = default;
KeepAlive& KeepAlive::operator=(KeepAlive&&) noexcept = default;

KeepAlive::~KeepAlive() {
    // A moved-from handle has no state and nothing to stop.
    if (!state_) return;
    {
        // Setting the flag under the mutex keeps the notification from falling between the
        // worker's check of it and its wait.
        std::lock_guard lock(state_->mutex);
        state_->stop = true;
    }
    state_->cv.notify_all();
    if (state_->thread.joinable()) {
        if (auto joined = state_->thread.join(); !joined)
            log_line("keepalive: ", joined.error().to_string());
    }
}

Result<KeepAlive> start_keepalive(Wake wake, std::chrono::milliseconds period) {
    auto state = std::make_shared<KeepAlive::State>();
    auto thread =
        TRY(spawn_worker("ezu-keepalive-repaint", [state, wake = std::move(wake), period] {
            std::unique_lock lock(state->mutex);
            // wait_for returns false when the period runs out with no stop, which is the time to
            // wake. The lock is released around the call so that a slow wake does not hold up the
            // destructor; a stop set meanwhile is seen before the next wait.
            while (!state->cv.wait_for(lock, period, [&] { return state->stop; })) {
                lock.unlock();
                if (wake) wake();
                lock.lock();
            }
        }));
    state->thread = std::move(thread);
    return KeepAlive(std::move(state));
}

} // namespace ezu
