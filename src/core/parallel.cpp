/*
 * Runs numbered items on worker threads that draw from one shared counter, or on the calling
 * thread when no worker started. parallel_for keeps a Run on its stack, starts workers that each
 * drain it, waits for them while ticking, joins them and then reads the answer. Failures, a
 * throwing tick and the caller's stop all meet in the Run's stop source, which drain checks before
 * taking an item.
 */
#include "core/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "core/job.h"
#include "core/log.h"
#include "core/worker.h"

namespace ezu {

namespace {

// Borrows the options and the body by reference and is itself borrowed by the workers, so it has
// to outlive them.
struct Run {
    Run(const ParallelOptions& o, const ParallelBody& b, size_t n)
        : options(o), body(b), count(n) {}

    const ParallelOptions& options;
    const ParallelBody& body;
    const size_t count;
    // Asked by the first failure and by the caller's stop; every body gets
    // its token.
    std::stop_source stop;
    // May end above count, since each draining thread can draw one number too many before it
    // leaves.
    std::atomic<size_t> next{0};
    // Counts only items that succeeded; answer() compares it with count to tell a full run from a
    // cancelled one.
    std::atomic<size_t> completed{0};

    std::mutex mutex;
    std::condition_variable ended;
    // Guarded by mutex, as first_error is.
    unsigned running = 0;
    std::optional<Error> first_error;

    void record(Error e) {
        {
            std::lock_guard lock(mutex);
            if (!first_error) first_error = std::move(e);
        }
        // Done outside the lock, because request_stop runs the callbacks registered on the token
        // on this very thread.
        stop.request_stop();
    }

    // Takes items until none is left, one has failed or a stop came;
    // `between` runs after each item.
    void drain(const std::function<void()>& between = {}) {
        const std::stop_token token = stop.get_token();
        while (!token.stop_requested()) {
            const size_t item = next.fetch_add(1);
            if (item >= count) return;
            Result<void> r = [&]() -> Result<void> {
                try {
                    return body(item, token);
                } catch (...) {
                    // An exception let through here would skip worker_ended, and the wait for the
                    // workers would never finish.
                    return failf("{}: {}", options.name,
                                 detail::describe_exception(std::current_exception()));
                }
            }();
            if (!r) {
                record(std::move(r.error()));
                return;
            }
            completed.fetch_add(1);
            if (between) between();
        }
    }

    // A throwing tick fails the whole run, even if every item succeeds.
    void tick() {
        try {
            options.tick();
        } catch (...) {
            record(Error(fmt::format("{}: {}", options.name,
                                     detail::describe_exception(std::current_exception()))));
        }
    }

    // Last step of a worker; the notify may come after the waiter has seen zero, and the later
    // join keeps the Run alive for it.
    void worker_ended() {
        {
            std::lock_guard lock(mutex);
            --running;
        }
        ended.notify_all();
    }

    // Waits until every started worker has ended, ticking meanwhile.
    void wait_for_workers() {
        std::unique_lock lock(mutex);
        while (running > 0) {
            if (!options.tick) {
                ended.wait(lock, [&] { return running == 0; });
                break;
            }
            if (ended.wait_for(lock, options.tick_every, [&] { return running == 0; })) break;
            // The lock is given up during the tick: record takes the same mutex, and workers need
            // it to report their end.
            lock.unlock();
            tick();
            lock.lock();
        }
    }

    // Called once, after all work has ended, as it moves the error out. A failure wins over a
    // cancellation, and a stop that came during the last item still gives success if that item
    // succeeded.
    Result<void> answer() {
        std::lock_guard lock(mutex);
        if (first_error) return std::unexpected(std::move(*first_error));
        if (completed.load() < count) return fail("отменено", ErrorKind::Cancelled);
        return {};
    }
};

} // namespace

Result<void> parallel_for(size_t count, const ParallelOptions& options, const ParallelBody& body) {
    if (count == 0) return {};
    Run run(options, body, count);
    // The caller's stop reaches the bodies through the run's own source;
    // the callback goes before the run does.
    std::stop_callback on_stop(options.stop, [&run] { run.stop.request_stop(); });

    // A tick on the calling thread between items, when it is due.
    auto last_tick = std::chrono::steady_clock::now();
    auto tick_when_due = [&] {
        if (!options.tick) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_tick < options.tick_every) return;
        last_tick = now;
        run.tick();
    };

    // With 8 workers and 3 items this is 3; with 0 workers and a tick it is raised to 1, so the
    // calling thread stays free to tick.
    unsigned wanted = static_cast<unsigned>(std::min<size_t>(options.workers, count));
    if (options.tick) wanted = std::max(wanted, 1u);
    std::vector<WorkerHandle> threads;
    for (unsigned k = 0; (wanted > 1 || options.tick) && k < wanted; ++k) {
        {
            // Counted before the thread exists: a worker that ended at once would otherwise take
            // the unsigned count below zero.
            std::lock_guard lock(run.mutex);
            ++run.running;
        }
        auto started = spawn_worker(fmt::format("{}-{}", options.name, k), [&run] {
            run.drain();
            run.worker_ended();
        });
        if (!started) {
            // The others take its items; the run only gets slower.
            log_line("", fmt::format("{}: {}", options.name, started.error().to_string()));
            std::lock_guard lock(run.mutex);
            // Takes back the count of a thread that never ran, or wait_for_workers would wait for
            // it forever.
            --run.running;
            continue;
        }
        threads.push_back(std::move(*started));
    }
    // Reached when no thread was wanted or none could start; ticks then come only between items,
    // so a long item delays them.
    if (threads.empty()) {
        run.drain(tick_when_due);
    } else {
        run.wait_for_workers();
    }
    for (auto& t : threads) {
        if (auto joined = t.join(); !joined)
            log_line("", fmt::format("{}: {}", options.name, joined.error().to_string()));
    }
    return run.answer();
}

} // namespace ezu
