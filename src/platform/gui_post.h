// Hand-off from the platform's own threads (instance listener, tray, hot
// key, keep-alive) to the GUI thread, by value. A post queues the value on
// a channel the frame drains between frames and then calls the wake
// callback, so an idle window wakes up to drain it. Nothing here runs GUI
// code on the posting thread: the value is all the GUI thread gets.
//
// The wake callback must be safe to call from any thread (a window's
// repaint handle is); an empty callback wakes nobody, which is what
// headless callers and tests that poll pass.
#pragma once

#include <functional>
#include <utility>

#include "core/channel.h"

namespace ezu {

using WakeFn = std::function<void()>;

template <class T> class GuiPost {
public:
    GuiPost(Sender<T> tx, WakeFn wake) : tx_(std::move(tx)), wake_(std::move(wake)) {}

    // Queues the value, then wakes the GUI thread. False (the value dropped,
    // nobody woken) once the receiving end is gone.
    bool post(T value) const {
        if (!tx_.send(std::move(value))) return false;
        if (wake_) wake_();
        return true;
    }

    // The wake alone, for a thread that only asks for a frame.
    void wake() const {
        if (wake_) wake_();
    }

private:
    Sender<T> tx_;
    WakeFn wake_;
};

// A post for platform threads and the receiving end the frame drains.
template <class T> std::pair<GuiPost<T>, Receiver<T>> make_gui_post(WakeFn wake) {
    auto [tx, rx] = make_channel<T>();
    return {GuiPost<T>(std::move(tx), std::move(wake)), std::move(rx)};
}

} // namespace ezu
