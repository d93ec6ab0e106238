// Waking the thread that draws the frames, from any thread.
//
// A window sleeps between frames; whoever hands it something (a job's
// answer, a platform thread's event, a picture that has arrived) wakes it
// so that it drains its receivers at once instead of at its next timer.
// `Wake` is that request as a value: copyable, safe to call from any thread
// and as often as one likes (waking an awake window costs nothing), and an
// empty one wakes nobody, which is what tests and headless callers pass.
//
// `StreamSender` is the sending end every background producer gets: a value
// sent is queued on its channel first and the frame woken after, so the
// frame that wakes finds it. Nothing runs on the GUI thread but the drain:
// the value is all it gets.
#pragma once

#include <concepts>
#include <functional>
#include <type_traits>
#include <utility>

#include "core/channel.h"

namespace ezu {

class Wake {
public:
    Wake() = default;
    // Any callable without arguments; it must be safe to call from any
    // thread.
    template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, Wake> && std::invocable<F&>) Wake(F fn)
        : fn_(std::move(fn)) {}

    void operator()() const {
        if (fn_) fn_();
    }
    explicit operator bool() const { return static_cast<bool>(fn_); }

private:
    std::function<void()> fn_;
};

template <class T> class StreamSender {
public:
    StreamSender(Sender<T> tx, Wake wake) : tx_(std::move(tx)), wake_(std::move(wake)) {}

    // Queues the value, then wakes the frame. False (the value dropped,
    // nobody woken) once the receiver is gone.
    bool send(T value) const {
        if (!tx_.send(std::move(value))) return false;
        wake_();
        return true;
    }
    // The wake alone, for a producer that only asks for a frame.
    void wake() const { wake_(); }
    bool receiver_gone() const { return tx_.receiver_gone(); }
    // The plain sender, for values that need no frame of their own (a
    // progress the frame polls anyway); the producer's end still wakes.
    const Sender<T>& raw() const { return tx_; }

private:
    Sender<T> tx_;
    Wake wake_;
};

// A channel whose sending end wakes `wake` with every value.
template <class T> std::pair<StreamSender<T>, Receiver<T>> make_stream_channel(Wake wake) {
    auto [tx, rx] = make_channel<T>();
    return {StreamSender<T>(std::move(tx), std::move(wake)), std::move(rx)};
}

} // namespace ezu
