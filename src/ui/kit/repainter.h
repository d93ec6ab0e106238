// When the window draws its next frame. The frame loop sleeps while nothing
// asks for a frame; anyone (a moving animation on the GUI thread, a worker
// that has written a result) asks for one now or within a delay. The
// repainter keeps the earliest deadline asked for and wakes the sleeping loop
// when a request moves that deadline earlier.
//
// Thread-safe: every member may be called from any thread. The waker is
// called outside the lock, on the requesting thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "core/clock.h"

namespace ezu::ui {

class Repainter {
public:
    explicit Repainter(Clock& clock) : clock_(clock) {}
    Repainter(const Repainter&) = delete;
    Repainter& operator=(const Repainter&) = delete;

    // A frame as soon as possible.
    void request_repaint();
    // How many times a frame was asked for as soon as possible so far: a
    // frame that adds to it asks for the next (something on it still moves).
    uint64_t asks_now() const;
    // A frame no later than `delay` from now (an earlier request still wins).
    void request_repaint_after(std::chrono::nanoseconds delay);

    // What wakes the sleeping frame loop (the window posts an empty event).
    void set_waker(std::function<void()> waker);

    // The frame loop calls this as a frame starts: a deadline already reached
    // is served by this frame and forgotten; a later one stays.
    void frame_started();

    // The earliest pending deadline, if any.
    std::optional<std::chrono::steady_clock::time_point> deadline() const;
    // How long the loop may sleep from now: zero when a frame is due, none
    // when nothing is pending (sleep until an input event).
    std::optional<std::chrono::nanoseconds> wait_time() const;

private:
    void request_at(std::chrono::steady_clock::time_point t);

    Clock& clock_;
    mutable std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    uint64_t asks_now_ = 0;
    std::function<void()> waker_;
};

} // namespace ezu::ui
