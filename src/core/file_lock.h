// An exclusive lock between threads and processes: flock(2) on a lock file,
// opened close-on-exec so a started child never holds it. Each acquire opens
// the file anew, so two holders in one process exclude each other as two
// processes do. The lock goes with the object, or with the process.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <stop_token>

#include "core/fs.h"
#include "core/result.h"

namespace ezu {

class FileLock {
public:
    // How often a waiting acquire looks again and checks whether to stop.
    static constexpr std::chrono::milliseconds kPollEvery{100};

    // Holds nothing.
    FileLock() = default;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&&) noexcept = default;
    ~FileLock() = default;

    // Creates the file when missing (not its folder) and waits until the
    // lock is held. A token that can be stopped is checked every `poll`
    // while another holder has the lock; once it is stopped the wait ends
    // with kind Cancelled ("lock {}: cancelled"). A token that can never stop
    // waits in the kernel. Other errors: "open {}: ...", "lock {}: ...".
    static Result<FileLock> acquire(const std::filesystem::path& path, std::stop_token stop = {},
                                    std::chrono::milliseconds poll = kPollEvery);
    // The same, giving up once `give_up` says so: for callers whose reason
    // to stop is not a stop token (a generation that moved on, a deadline).
    static Result<FileLock> acquire(const std::filesystem::path& path,
                                    const std::function<bool()>& give_up,
                                    std::chrono::milliseconds poll = kPollEvery);
    // Without waiting: a lock that holds nothing when another holder has it.
    static Result<FileLock> try_acquire(const std::filesystem::path& path);
    // The same for a lock file beneath `root` (see open_beneath): no link on
    // the way is followed, and a link planted at the lock's own name gives
    // way to the file.
    static Result<FileLock> try_acquire_beneath(const std::filesystem::path& root,
                                                const std::filesystem::path& path);

    bool held() const { return fd_.valid(); }
    const std::filesystem::path& path() const { return path_; }
    // Lets go now; the lock file stays for the next holder.
    void release() { fd_ = Fd(); }

private:
    FileLock(Fd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}

    Fd fd_;
    std::filesystem::path path_;
};

} // namespace ezu
