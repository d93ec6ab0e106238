// The process's one GTK thread. GTK may only be used from the thread that
// initialised it, and the window's own thread belongs to GLFW, so the tray
// (and anything else that needs GTK, such as a file chooser) runs its GTK
// calls here: `run_on_gtk_thread` hands a function over and waits for it.
//
// Promises:
// - The thread is started once, on first use, and runs GTK's main loop for
//   the rest of the process. When GTK cannot be initialised (no display)
//   every call reports Unavailable, without retrying.
// - A call never waits longer than its time-out; a function still queued
//   then runs later and its result is dropped.
//
//     auto ok = run_on_gtk_thread([] { /* GTK calls */ }, std::chrono::seconds(5));
#pragma once

#include <chrono>
#include <functional>

#include "core/result.h"

namespace ezu {

// Starts the thread and initialises GTK (once); Unavailable when GTK cannot
// be initialised.
Result<void> ensure_gtk_thread(std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Runs `fn` on the GTK thread and waits for it to return. Timeout when it
// has not run within `timeout`.
Result<void> run_on_gtk_thread(std::function<void()> fn,
                               std::chrono::milliseconds timeout = std::chrono::seconds(5));

} // namespace ezu
