#include "core/job.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <set>
#include <thread>

#include "core/log.h"
#include "core/worker.h"

namespace ezu {

namespace {

// Starting a thread can take tens of milliseconds on a busy machine (the
// stack is mapped while other threads fault pages in). The GUI thread only
// queues the start; this one thread makes the threads.
class Starter {
public:
    static Starter& get() {
        // Never destroyed: jobs may be started until the process ends.
        static Starter* starter = new Starter();
        return *starter;
    }

    void post(std::string name, std::function<void()> body, std::function<void()> failed) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back({std::move(name), std::move(body), std::move(failed)});
        }
        ready_.notify_one();
    }

private:
    struct Start {
        std::string name;
        std::function<void()> body;
        std::function<void()> failed;
    };

    Starter() {
        std::thread([this] { run(); }).detach();
    }

    void run() {
        for (;;) {
            Start start;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return !queue_.empty(); });
                start = std::move(queue_.front());
                queue_.pop_front();
            }
            const std::string what = start.name;
            if (!spawn_detached(std::move(start.name), std::move(start.body))) {
                log_line("", fmt::format("job {} did not start", what));
                start.failed();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Start> queue_;
};

} // namespace

// The names held; read at every start, so an empty set costs one atomic load.
struct JobHolds::State {
    std::mutex mutex;
    std::condition_variable_any changed;
    std::set<std::string> names;
    std::atomic<bool> any{false};

    void wait_while_held(const std::string& name, const std::stop_token& stop) {
        if (!any.load()) return;
        std::unique_lock lock(mutex);
        changed.wait(lock, stop, [&] { return !names.contains(name); });
    }
};

JobHolds::JobHolds() : state_(std::make_shared<State>()) {}

void JobHolds::hold(std::string name) {
    {
        std::lock_guard lock(state_->mutex);
        state_->names.insert(std::move(name));
        state_->any.store(true);
    }
    state_->changed.notify_all();
}

void JobHolds::release(const std::string& name) {
    {
        std::lock_guard lock(state_->mutex);
        state_->names.erase(name);
        state_->any.store(!state_->names.empty());
    }
    state_->changed.notify_all();
}

JobStartHook JobHolds::hook() const {
    // Held jobs may still wait when the holder is gone: they keep the state.
    return [state = state_](const std::string& name, const std::stop_token& stop) {
        state->wait_while_held(name, stop);
    };
}

namespace detail {

std::string describe_exception(std::exception_ptr e) {
    try {
        std::rethrow_exception(std::move(e));
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "неизвестное исключение";
    }
}

void start_job_thread(const std::shared_ptr<JobTracker>& tracker, std::string name,
                      std::stop_source stop, std::function<void()> body) {
    uint64_t id = 0;
    {
        std::lock_guard lock(tracker->mutex);
        id = tracker->next_id++;
        ++tracker->running;
        tracker->stops.emplace_back(id, stop);
        if (tracker->stopped_all) stop.request_stop();
    }
    auto finish = [tracker, id] {
        Wake wake;
        {
            std::lock_guard lock(tracker->mutex);
            std::erase_if(tracker->stops, [id](const auto& s) { return s.first == id; });
            wake = tracker->wake;
        }
        // The last word of every job: whatever it sent is there to be read.
        // It comes before the job counts as ended, so that whoever waits for
        // idle also finds every wake done.
        wake();
        {
            std::lock_guard lock(tracker->mutex);
            --tracker->running;
        }
        tracker->idle.notify_all();
    };
    // A job that cannot start drops its body, and with it the sending end:
    // its receiver then reads the end without an answer.
    Starter::get().post(
        name,
        [body = std::move(body), finish, name, token = stop.get_token(),
         on_start = tracker->on_start]() mutable {
            if (on_start) {
                try {
                    on_start(name, token);
                } catch (...) {
                    // A start that fails is a job that could not start: its
                    // body goes unrun, and with it the sending end.
                    log_line("", fmt::format("job {} did not start: {}", name,
                                             describe_exception(std::current_exception())));
                    body = nullptr;
                    finish();
                    return;
                }
            }
            body();
            // Once the job counts as ended the process may exit, before
            // this thread does.
            release_thread_crypto_state();
            finish();
        },
        finish);
}

} // namespace detail

JobSet::JobSet(Wake wake, JobStartHook on_start)
    : tracker_(std::make_shared<detail::JobTracker>()) {
    tracker_->wake = std::move(wake);
    tracker_->on_start = std::move(on_start);
}

JobSet::~JobSet() {
    request_stop_all();
    // A job ending after the set is gone has nobody to wake.
    std::lock_guard lock(tracker_->mutex);
    tracker_->wake = Wake();
}

size_t JobSet::running() const {
    std::lock_guard lock(tracker_->mutex);
    return tracker_->running;
}

bool JobSet::wait_running_at_most(size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(tracker_->mutex);
    return tracker_->idle.wait_for(lock, limit, [&] { return tracker_->running <= count; });
}

void JobSet::request_stop_all() {
    std::vector<std::stop_source> stops;
    {
        std::lock_guard lock(tracker_->mutex);
        tracker_->stopped_all = true;
        for (auto& s : tracker_->stops)
            stops.push_back(s.second);
    }
    for (auto& s : stops)
        s.request_stop();
}

Wake JobSet::wake_fn() const {
    std::weak_ptr<detail::JobTracker> weak = tracker_;
    return [weak] {
        auto tracker = weak.lock();
        if (!tracker) return;
        Wake wake;
        {
            std::lock_guard lock(tracker->mutex);
            wake = tracker->wake;
        }
        wake();
    };
}

bool JobStarter::start(std::string name, std::function<void(std::stop_token)> body) const {
    auto tracker = tracker_.lock();
    if (!tracker) return false;
    std::stop_source stop;
    auto task = [body = std::move(body), token = stop.get_token(), what = name]() mutable {
        try {
            body(token);
        } catch (...) {
            log_line("", fmt::format("job {} failed: {}", what,
                                     detail::describe_exception(std::current_exception())));
        }
    };
    detail::start_job_thread(tracker, std::move(name), std::move(stop), std::move(task));
    return true;
}

void JobSet::log_job_failure(std::string_view what, std::string_view text) {
    log_line("", fmt::format("job {} failed: {}", what, text));
}

} // namespace ezu
