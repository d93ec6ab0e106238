/*
 * Reads the second number of the calling thread's schedstat file in /proc, and gives none when the
 * file can't be opened, read or parsed.
 */
#include "platform/thread_stats.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace ezu {

std::optional<std::chrono::nanoseconds> thread_run_queue_wait() {
    // "<on cpu ns> <run-queue wait ns> <slices>"
    const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buf[128];
    // One byte is held back for the terminator that sscanf needs.
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    buf[n] = '\0';
    unsigned long long on_cpu = 0;
    unsigned long long waited = 0;
    if (std::sscanf(buf, "%llu %llu", &on_cpu, &waited) != 2) return std::nullopt;
    return std::chrono::nanoseconds(static_cast<long long>(waited));
}

} // namespace ezu
