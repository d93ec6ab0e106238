// The one running job of a kind that a slice keeps. Starting the next job
// in the slot asks the one it replaces to stop, so an abandoned fetch ends
// its request instead of running on to an answer nobody reads; dropping the
// slot (a log-out, the slice going) stops it too.
//
// `JobSlot` holds a one-answer job and reads its answer with `take_answer`
// (an error when the job ended without one); `StreamSlot` holds a stream
// and reads its values one at a time with `read_stream`, empty once the
// stream has ended.
#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "core/job.h"

namespace ezu {

// What a stream's receiver holds now: its next value, or nothing yet, or
// its end (every value read and the job gone).
template <class E> struct StreamRead {
    std::optional<E> value;
    bool ended = false;
};

// The one way a stream is read, as `take_answer` is for a one-answer job.
template <class E> StreamRead<E> read_stream(Receiver<E>& rx) {
    auto got = rx.try_recv();
    if (auto* value = std::get_if<E>(&got)) return {std::move(*value), false};
    return {std::nullopt, std::holds_alternative<ChannelClosed>(got)};
}

template <class T> class JobSlot {
public:
    JobSlot() = default;
    JobSlot(const JobSlot&) = delete;
    JobSlot& operator=(const JobSlot&) = delete;
    JobSlot(JobSlot&&) noexcept = default;
    JobSlot& operator=(JobSlot&& other) noexcept {
        if (this != &other) {
            stop();
            job_ = std::move(other.job_);
        }
        return *this;
    }
    ~JobSlot() { stop(); }

    bool running() const { return job_.has_value(); }
    // Keeps `job`, stopping the one it replaces.
    void start(Job<T> job) {
        stop();
        job_ = std::move(job);
    }
    // Stops the job and forgets it; its answer, if one comes, is dropped.
    void stop() {
        if (job_) job_->stop.request_stop();
        job_.reset();
    }
    // The answer once it has come (the slot is empty again), an error when
    // the job ended without one; none while it runs or when none was started.
    std::optional<Result<T>> take(std::string_view what) {
        if (!job_) return std::nullopt;
        auto answer = take_answer(job_->rx, what);
        if (answer) job_.reset();
        return answer;
    }

private:
    std::optional<Job<T>> job_;
};

template <class E> class StreamSlot {
public:
    StreamSlot() = default;
    StreamSlot(const StreamSlot&) = delete;
    StreamSlot& operator=(const StreamSlot&) = delete;
    StreamSlot(StreamSlot&&) noexcept = default;
    StreamSlot& operator=(StreamSlot&& other) noexcept {
        if (this != &other) {
            stop();
            stream_ = std::move(other.stream_);
        }
        return *this;
    }
    ~StreamSlot() { stop(); }

    bool running() const { return stream_.has_value(); }
    // Keeps `stream`, stopping the one it replaces.
    void start(Stream<E> stream) {
        stop();
        stream_ = std::move(stream);
    }
    void stop() {
        if (stream_) stream_->stop.request_stop();
        stream_.reset();
    }
    // The next value sent, if one is waiting. Once the stream has ended and
    // every value was read, the slot is empty again.
    std::optional<E> next() {
        if (!stream_) return std::nullopt;
        StreamRead<E> read = read_stream(stream_->rx);
        if (read.ended) stream_.reset();
        return std::move(read.value);
    }

private:
    std::optional<Stream<E>> stream_;
};

} // namespace ezu
