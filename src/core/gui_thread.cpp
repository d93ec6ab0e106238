#include "core/gui_thread.h"

#ifndef NDEBUG

#include <atomic>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "core/log.h"

namespace ezu {

namespace {

// Ids of threads that never ran compare equal to no thread at all.
std::atomic<std::thread::id> g_gui_thread{};

} // namespace

void mark_gui_thread() {
    g_gui_thread.store(std::this_thread::get_id());
}

void assert_gui_thread(std::string_view where) {
    const std::thread::id gui = g_gui_thread.load();
    if (gui == std::thread::id() || gui == std::this_thread::get_id()) return;
    log_line("", fmt::format("{}: called off the GUI thread", where));
    std::abort();
}

} // namespace ezu

#endif
