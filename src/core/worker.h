// Background threads. spawn_worker starts a named thread with a fixed 2 MiB
// stack and returns a handle; a thread that cannot start is an Error value,
// never an exception. The body runs inside a guard: an exception escaping it
// is caught and logged with the worker's name instead of ending the process.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <pthread.h>

#include "core/result.h"

namespace ezu {

inline constexpr size_t kWorkerStackSize = size_t{2} * 1024 * 1024;
// Linux keeps at most 15 bytes of a thread name (16 with the terminator).
inline constexpr size_t kMaxThreadNameBytes = 15;

// The name as the OS keeps it: at most 15 bytes, cut before a UTF-8
// sequence that would not fit whole.
std::string os_thread_name(std::string_view name);

class WorkerHandle {
public:
    WorkerHandle() = default;
    WorkerHandle(const WorkerHandle&) = delete;
    WorkerHandle& operator=(const WorkerHandle&) = delete;
    WorkerHandle(WorkerHandle&& other) noexcept;
    WorkerHandle& operator=(WorkerHandle&& other) noexcept;
    // A still-joinable thread is detached: most workers are fire-and-forget.
    ~WorkerHandle();

    // Waits for the thread to end. Afterwards the handle is no longer joinable.
    [[nodiscard]] Result<void> join();
    // Lets the thread run on its own; the handle is no longer joinable.
    void detach();
    bool joinable() const { return joinable_; }
    const std::string& name() const { return name_; }
    pthread_t native_handle() const { return thread_; }

private:
    friend Result<WorkerHandle> spawn_worker(std::string name, std::function<void()> fn);
    WorkerHandle(pthread_t thread, std::string name)
        : thread_(thread), joinable_(true), name_(std::move(name)) {}

    pthread_t thread_{};
    bool joinable_ = false;
    std::string name_;
};

// Starts `fn` on a new thread named `name` (truncated for the OS; failing to
// set the name does not stop the start). Error "spawn {name}: {errno text}".
Result<WorkerHandle> spawn_worker(std::string name, std::function<void()> fn);

// Starts `fn` on a detached thread. A thread that cannot start is logged
// (with `what`, else the name) and reported as false: optional background
// work never stops its caller.
bool spawn_detached(std::string name, std::function<void()> fn, std::string_view what = {});

// Frees what the crypto library keeps for the calling thread (its error
// queue, made by any digest or signature call). The library frees it itself
// when a thread ends, but not for a thread that ends once the process has
// begun to exit: its clean-up has run by then, and the leak check of a
// sanitized build fails the exit. A thread calls this before it says it is
// done, so that whoever waits for it may exit at once.
void release_thread_crypto_state();

} // namespace ezu
