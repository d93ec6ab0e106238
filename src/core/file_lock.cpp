/*
 * Each way of taking the lock opens the file first, then calls flock on that descriptor, and the
 * returned FileLock owns the descriptor, so closing it unlocks. The waiting forms block in the
 * kernel or repeat try_lock, while the try forms call it once. On an early error return, Fd's
 * destructor closes the file.
 */
#include "core/file_lock.h"

#include <cerrno>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>

namespace ezu {

namespace fs = std::filesystem;

namespace {

Result<Fd> open_lock_file(const fs::path& path) {
    // Never through a link planted at the lock's name.
    return Fd::open(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
}

// true once held, false while another holder has it.
Result<bool> try_lock(const Fd& fd, const fs::path& path) {
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EWOULDBLOCK) return false;
        if (errno != EINTR)
            return std::unexpected(Error::from_errno(fmt::format("lock {}", path.native()), errno));
    }
}

Error cancelled(const fs::path& path) {
    return Error(fmt::format("lock {}: cancelled", path.native()), ErrorKind::Cancelled);
}

} // namespace

Result<FileLock> FileLock::acquire(const fs::path& path, std::stop_token stop,
                                   std::chrono::milliseconds poll) {
    // A default token lands here. Nothing could ever ask it to stop, so the kernel wakes the
    // thread once the lock is free, without the delay of a poll.
    if (!stop.stop_possible()) {
        Fd fd = TRY(open_lock_file(path));
        while (::flock(fd.get(), LOCK_EX) != 0) {
            if (errno != EINTR)
                return std::unexpected(
                    Error::from_errno(fmt::format("lock {}", path.native()), errno));
        }
        return FileLock(std::move(fd), path);
    }
    return acquire(
        path, [&stop] { return stop.stop_requested(); }, poll);
}

Result<FileLock> FileLock::acquire(const fs::path& path, const std::function<bool()>& give_up,
                                   std::chrono::milliseconds poll) {
    Fd fd = TRY(open_lock_file(path));
    // flock has no time-out, so the wait is short tries: a stop is seen
    // within one `poll`, never only when the other holder lets go.
    while (!TRY(try_lock(fd, path))) {
        // Asked only after a failed try, so a free lock is taken even when a stop was already
        // requested. With a poll of 100 ms and a holder that lets go after 250 ms, the fourth try,
        // at about 300 ms, succeeds.
        if (give_up()) return std::unexpected(cancelled(path));
        std::this_thread::sleep_for(poll);
    }
    return FileLock(std::move(fd), path);
}

Result<FileLock> FileLock::try_acquire(const fs::path& path) {
    Fd fd = TRY(open_lock_file(path));
    // Being refused is a success value, not an error, so callers must look at held() as well as
    // the Result.
    if (!TRY(try_lock(fd, path))) return FileLock();
    return FileLock(std::move(fd), path);
}

Result<FileLock> FileLock::try_acquire_beneath(const fs::path& root, const fs::path& path) {
    auto fd = open_beneath(root, path, O_RDWR | O_CREAT, 0600);
    if (!fd && fd.error().sys_errno() == ELOOP) {
        std::error_code ec;
        // Tried once more only: if a link is back at the name by then, the second open's error is
        // the one returned.
        if (fs::is_symlink(fs::symlink_status(path, ec)) && remove_file(path))
            fd = open_beneath(root, path, O_RDWR | O_CREAT, 0600);
    }
    if (!fd) return std::unexpected(std::move(fd.error()));
    if (!TRY(try_lock(*fd, path))) return FileLock();
    return FileLock(std::move(*fd), path);
}

} // namespace ezu
