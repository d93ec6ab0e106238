#include "platform/interrupt.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string_view>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "core/worker.h"

namespace ezu {

namespace {

std::atomic<bool> g_interrupted{false};
std::atomic<bool> g_watching{false};

std::mutex& wake_mutex() {
    static std::mutex m;
    return m;
}

Wake& wake_slot() {
    static Wake w;
    return w;
}

void write_stderr(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<size_t>(n));
    }
}

void watch(sigset_t set) {
    for (;;) {
        int sig = 0;
        if (::sigwait(&set, &sig) != 0) continue;
        if (!g_interrupted.exchange(true)) {
            Wake wake;
            {
                std::lock_guard lock(wake_mutex());
                wake = wake_slot();
            }
            wake();
            continue;
        }
        // The player insists: no more waiting for the wind-down. What was
        // printed is written out first; nothing else runs (the exit
        // handlers would race the threads still at work).
        std::fflush(stdout);
        write_stderr("прервано: выход без ожидания\n");
        ::_exit(kInterruptedExitCode);
    }
}

} // namespace

Result<void> watch_interrupts() {
    // A line is on its way the moment it is printed, so a file or a pipe
    // holds everything said before an interruption or a crash.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (g_watching.exchange(true)) return {};
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    if (int rc = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); rc != 0) {
        g_watching = false;
        return std::unexpected(Error::from_errno("pthread_sigmask", rc));
    }
    if (!spawn_detached(
            "ezu-interrupt", [set] { watch(set); }, "the Ctrl-C watch")) {
        // Without the watch the key keeps its default meaning.
        (void)::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        g_watching = false;
        return fail("cannot start the Ctrl-C watch");
    }
    return {};
}

bool interrupted() {
    return g_interrupted.load();
}

void set_interrupt_wake(Wake wake) {
    std::lock_guard lock(wake_mutex());
    wake_slot() = std::move(wake);
}

} // namespace ezu
