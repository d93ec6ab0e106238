// Hand-off of values between threads: many senders, one receiver.
//
// make_channel<T>() gives a copyable, thread-safe Sender<T> and a move-only
// Receiver<T>. Messages arrive in the order they were sent (per sender, and in
// the order sends completed across senders). try_recv() never blocks, so the
// GUI thread can drain a receiver every frame; recv_for() waits up to a
// time-out, for workers and tests. A send after the receiver is gone fails and
// drops the value; the receiver sees Closed only when every sender is gone and
// every queued message has been delivered.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>

namespace ezu {

// Nothing queued right now, but a sender still exists.
struct ChannelEmpty {};
// Every sender is gone and the queue is drained: nothing will ever arrive.
struct ChannelClosed {};

template <class T> using RecvResult = std::variant<T, ChannelEmpty, ChannelClosed>;

template <class T> class Sender;
template <class T> class Receiver;

namespace detail {

template <class T> struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    size_t senders = 1;
    bool receiver_alive = true;
};

} // namespace detail

template <class T> class Sender {
public:
    Sender(const Sender& other) : state_(other.state_) { attach(); }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(const Sender& other) {
        if (this != &other) {
            Sender copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            detach();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Sender() { detach(); }

    // Queues the value; false (the value dropped) once the receiver is gone.
    bool send(T value) const {
        if (!state_) return false;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive) return false;
            state_->queue.push_back(std::move(value));
        }
        state_->ready.notify_one();
        return true;
    }

    // True once the receiver is gone; lets a worker stop early when nobody
    // is listening any more.
    bool receiver_gone() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return !state_->receiver_alive;
    }

private:
    template <class U> friend std::pair<Sender<U>, Receiver<U>> make_channel();

    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    void attach() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }

    void detach() {
        if (!state_) return;
        bool last;
        {
            std::lock_guard lock(state_->mutex);
            last = --state_->senders == 0;
        }
        // A receiver blocked in recv_for must learn that nothing more can come.
        if (last) state_->ready.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T> class Receiver {
public:
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Receiver() { close(); }

    // Never blocks.
    RecvResult<T> try_recv() {
        if (!state_) return ChannelClosed{};
        std::unique_lock lock(state_->mutex);
        return take(lock);
    }

    // Waits up to `timeout` for a message; Empty when the time runs out.
    RecvResult<T> recv_for(std::chrono::milliseconds timeout) {
        if (!state_) return ChannelClosed{};
        std::unique_lock lock(state_->mutex);
        state_->ready.wait_for(lock, timeout,
                               [&] { return !state_->queue.empty() || state_->senders == 0; });
        return take(lock);
    }

private:
    template <class U> friend std::pair<Sender<U>, Receiver<U>> make_channel();

    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

// g++ 12 at -O2 takes the error's text list, moved into the variant here, for
// uninitialised where an answer without a value (a Result<void>) is taken: a
// false report of that optimiser, silenced for this one function.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    RecvResult<T> take(std::unique_lock<std::mutex>&) {
        if (!state_->queue.empty()) {
            RecvResult<T> out(std::in_place_index<0>, std::move(state_->queue.front()));
            state_->queue.pop_front();
            return out;
        }
        if (state_->senders == 0) return ChannelClosed{};
        return ChannelEmpty{};
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

    void close() {
        if (!state_) return;
        // Undelivered messages are destroyed outside the lock: their
        // destructors may be arbitrary (and may even hold a Sender).
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->queue);
        }
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T> std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

} // namespace ezu
