// Background jobs: the one shape of work that leaves the GUI thread.
//
// A job runs its body on a worker thread with a `std::stop_token` and hands
// back a `Result<T>` (one answer) or a stream of values. Every value sent
// wakes whoever drives the frames, so a window sleeping between frames sees
// the answer at once and never has to poll. An exception escaping the body
// becomes an error answer; a thread that cannot start answers with an error
// (its channel closes), and a channel that closes without an answer reads
// as an error (`take_answer`), so no caller waits on a busy flag for good.
//
// A `JobSet` owns the jobs it started: it counts those still running, asks
// them all to stop when it goes, and lets tests wait until none runs. The
// threads themselves are detached: everything a body reads is its own copy
// or shared ownership, so it may outlive the set that started it. A job that
// needs a helper thread of its own for part of its work starts it through
// the set's `JobStarter`, so that the set's end reaches the helper too.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/channel.h"
#include "core/gui_thread.h"
#include "core/result.h"
#include "core/wake.h"

namespace ezu {

// The receiving end of a one-answer job and the means to ask it to stop.
template <class T> struct Job {
    Receiver<Result<T>> rx;
    std::stop_source stop;
};

// The receiving end of a streaming job and the means to ask it to stop.
template <class E> struct Stream {
    Receiver<E> rx;
    std::stop_source stop;
};

namespace detail {} // namespace detail

// Runs on a job's own thread before its body, given the job's name and stop
// token; the body starts when it returns. One that throws leaves the body
// unrun, as a job whose thread could not start. A scripted run of the
// window holds jobs here (`JobHolds`); tests also plant files there or fail
// a start.
using JobStartHook = std::function<void(const std::string& name, const std::stop_token& stop)>;

namespace detail {

// The count of running jobs and their stop sources, shared with the
// threads so that a set can go before its jobs end.
struct JobTracker {
    std::mutex mutex;
    std::condition_variable idle;
    size_t running = 0;
    uint64_t next_id = 0;
    // Set once every job was asked to stop: a job started later starts
    // stopped.
    bool stopped_all = false;
    std::vector<std::pair<uint64_t, std::stop_source>> stops;
    Wake wake;
    JobStartHook on_start;
};

std::string describe_exception(std::exception_ptr e);

// Starts `body` on a thread of its own, made off the calling thread; a body
// whose thread cannot start is dropped.
void start_job_thread(const std::shared_ptr<JobTracker>& tracker, std::string name,
                      std::stop_source stop, std::function<void()> body);

} // namespace detail

// Starts jobs of one set from any thread, for a job that hands part of its
// work to a helper: the set counts the helper, stops it with its other jobs
// and waits for it when it waits for them. Copies share the set; one made
// by default belongs to none.
class JobStarter {
public:
    JobStarter() = default;
    // Whether there is a set to start jobs in.
    bool has_set() const { return !tracker_.expired(); }
    // Starts `body` as a job of the set, named `name`. False when the set is
    // gone: the body is dropped without running. A job started after the
    // set was told to stop starts stopped. A thread that cannot start drops
    // the body as well, later: whatever it holds goes with it.
    bool start(std::string name, std::function<void(std::stop_token)> body) const;

private:
    friend class JobSet;
    explicit JobStarter(std::weak_ptr<detail::JobTracker> tracker) : tracker_(std::move(tracker)) {}
    std::weak_ptr<detail::JobTracker> tracker_;
};

class JobSet {
public:
    // `wake` is called (from any thread) after every value a job sends and
    // when a job ends; `on_start` (if any) before every job's body.
    explicit JobSet(Wake wake = {}, JobStartHook on_start = {});
    JobSet(const JobSet&) = delete;
    JobSet& operator=(const JobSet&) = delete;
    // Asks every running job to stop; does not wait for them.
    ~JobSet();

    // One answer. `name` names the thread. Jobs are started on the GUI
    // thread (checked in development builds): the receiver belongs to its
    // state.
    template <class T>
    Job<T> run(std::string name, std::function<Result<T>(std::stop_token)> body) {
        assert_gui_thread("JobSet::run");
        auto [tx, rx] = make_channel<Result<T>>();
        std::stop_source stop;
        const std::string what = name;
        auto task = [tx, body = std::move(body), token = stop.get_token(), what]() mutable {
            Result<T> answer = [&]() -> Result<T> {
                try {
                    return body(token);
                } catch (...) {
                    return fail(fmt::format("{}: {}", what,
                                            detail::describe_exception(std::current_exception())));
                }
            }();
            (void)tx.send(std::move(answer));
        };
        detail::start_job_thread(tracker_, std::move(name), stop, std::move(task));
        return Job<T>{std::move(rx), std::move(stop)};
    }

    // A stream of values; the channel closes when the body returns.
    template <class E>
    Stream<E> stream(std::string name, std::function<void(StreamSender<E>, std::stop_token)> body) {
        assert_gui_thread("JobSet::stream");
        auto [tx, rx] = make_channel<E>();
        std::stop_source stop;
        StreamSender<E> sender(std::move(tx), wake_fn());
        const std::string what = name;
        auto task = [sender, body = std::move(body), token = stop.get_token(), what]() mutable {
            try {
                body(std::move(sender), token);
            } catch (...) {
                log_job_failure(what, detail::describe_exception(std::current_exception()));
            }
        };
        // A stream that cannot start closes its channel at once: the
        // receiver reads that as the job's end without an answer.
        detail::start_job_thread(tracker_, std::move(name), stop, std::move(task));
        return Stream<E>{std::move(rx), std::move(stop)};
    }

    // Jobs started and not yet ended. A job counts as ended only after its
    // last wake, a moment after its answer can be read: a caller that has
    // just read an answer waits for the count it expects
    // (`wait_running_at_most`) rather than reading it at once.
    size_t running() const;
    // Waits until at most `count` jobs run; false when `limit` passed first.
    bool wait_running_at_most(size_t count, std::chrono::milliseconds limit) const;
    // Waits until no job runs; false when `limit` passed first.
    bool wait_idle(std::chrono::milliseconds limit) const { return wait_running_at_most(0, limit); }
    // Asks every running job to stop.
    void request_stop_all();
    // The wake every job calls; safe to copy to any thread.
    Wake wake_fn() const;
    // Starts jobs of this set from any thread (see JobStarter).
    JobStarter starter() const { return JobStarter(tracker_); }

private:
    static void log_job_failure(std::string_view what, std::string_view text);

    std::shared_ptr<detail::JobTracker> tracker_;
};

// Names whose jobs wait at their start until the name is released or the
// job is stopped: a scripted run of the window holds a passing state (a
// check of the pack, the launch) on screen long enough to be looked at.
// Given to a `JobSet` as its start hook; copies share the held names.
class JobHolds {
public:
    JobHolds();
    void hold(std::string name);
    void release(const std::string& name);
    JobStartHook hook() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// One answer of a job, if it has come: none while the job runs, its answer
// once, and an error when the job ended without one (the channel closed).
template <class T>
std::optional<Result<T>> take_answer(Receiver<Result<T>>& rx, std::string_view what) {
    auto got = rx.try_recv();
    if (std::holds_alternative<ChannelEmpty>(got)) return std::nullopt;
    if (std::holds_alternative<ChannelClosed>(got)) {
        return Result<T>(fail(fmt::format("{}: задача завершилась без ответа", what)));
    }
    return std::move(std::get<Result<T>>(got));
}

} // namespace ezu
