/*
 * Starts one detached GTK thread on demand and runs other threads' functions on it, one blocking
 * call at a time per caller. Start-up goes through a process-wide state under a mutex; each
 * function then travels in its own Call, queued as an idle source and marked done once it has run.
 */
#include "platform/gtk_thread.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include <gtk/gtk.h>

#include "core/log.h"
#include "core/worker.h"

namespace ezu {

namespace {

// Moves forward only: NotStarted, Starting, then Ready or Failed, both of which are final.
enum class GtkState { NotStarted, Starting, Ready, Failed };

struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    GtkState state = GtkState::NotStarted;
};

Shared& shared() {
    // Never destroyed: the GTK thread may outlive static destruction.
    static auto* s = new Shared;
    return *s;
}

struct Call {
    std::function<void()> fn;
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
};

// Runs on the GTK thread, once per queued Call. Its local reference keeps the Call alive through
// the notify even when the waiting caller has timed out and gone.
gboolean run_call(gpointer data) {
    // The reference taken for the GTK thread is released here.
    std::shared_ptr<Call> call(*static_cast<std::shared_ptr<Call>*>(data));
    delete static_cast<std::shared_ptr<Call>*>(data);
    call->fn();
    {
        std::lock_guard lock(call->mutex);
        call->done = true;
    }
    call->cv.notify_all();
    return G_SOURCE_REMOVE;
}

} // namespace

Result<void> ensure_gtk_thread(std::chrono::milliseconds timeout) {
    Shared& s = shared();
    std::unique_lock lock(s.mutex);
    // The state changes under the lock before the spawn, so callers arriving together start one
    // thread and the rest wait for it.
    if (s.state == GtkState::NotStarted) {
        s.state = GtkState::Starting;
        bool started = spawn_detached("ezu-gtk", [] {
            Shared& sh = shared();
            bool ok = gtk_init_check(nullptr, nullptr) != FALSE;
            {
                std::lock_guard l(sh.mutex);
                sh.state = ok ? GtkState::Ready : GtkState::Failed;
            }
            sh.cv.notify_all();
            if (ok) gtk_main();
        });
        if (!started) s.state = GtkState::Failed;
    }
    // Waiting releases the mutex, which the new thread needs to publish its result. After a
    // time-out the state is still Starting, so a later call waits again instead of spawning a
    // second thread.
    if (!s.cv.wait_for(lock, timeout, [&] { return s.state != GtkState::Starting; }))
        return fail("GTK did not start in time", ErrorKind::Timeout);
    if (s.state == GtkState::Failed)
        return fail("GTK cannot be initialised", ErrorKind::Unavailable);
    return {};
}

// Not for use from the GTK thread itself: the wait would block the loop that has to run fn. What
// fn captures must outlive a time-out, because it can still run afterwards.
Result<void> run_on_gtk_thread(std::function<void()> fn, std::chrono::milliseconds timeout) {
    TRY(ensure_gtk_thread(timeout));
    auto call = std::make_shared<Call>();
    call->fn = std::move(fn);
    // An idle source always runs inside the GTK thread's loop; an invoke
    // could run it right here when the loop is between iterations.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_call, new std::shared_ptr<Call>(call), nullptr);
    std::unique_lock lock(call->mutex);
    if (!call->cv.wait_for(lock, timeout, [&] { return call->done; }))
        return fail("the GTK thread did not answer in time", ErrorKind::Timeout);
    return {};
}

} // namespace ezu
