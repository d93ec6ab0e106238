// The keep-alive: a thread that wakes the GUI thread at a fixed period, so
// the frame keeps draining the workers' channels while nothing on screen
// changes. It stops (and is joined) when its handle goes.
//
//     auto keepalive = start_keepalive(window.repaint_handle());
#pragma once

#include <chrono>
#include <memory>

#include "core/result.h"
#include "core/wake.h"

namespace ezu {

inline constexpr std::chrono::milliseconds kKeepAlivePeriod{700};

class KeepAlive {
public:
    KeepAlive(KeepAlive&&) noexcept;
    KeepAlive& operator=(KeepAlive&&) noexcept;
    // Stops the thread; returns within a moment, not a period.
    ~KeepAlive();

    struct State;

private:
    friend Result<KeepAlive> start_keepalive(Wake, std::chrono::milliseconds);
    explicit KeepAlive(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// Starts the thread "ezu-keepalive-repaint", which calls `wake` once every
// `period` (first after one period). Error when the thread cannot start.
Result<KeepAlive> start_keepalive(Wake wake, std::chrono::milliseconds period = kKeepAlivePeriod);

} // namespace ezu
