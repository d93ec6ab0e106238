#include "core/fs.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ezu {

namespace fs = std::filesystem;

namespace {

constexpr size_t kIoChunk = size_t{256} * 1024;
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

template <class... Args>
std::unexpected<Error> sys_fail(int err, fmt::format_string<Args...> f, Args&&... args) {
    return std::unexpected(Error::from_errno(fmt::format(f, std::forward<Args>(args)...), err));
}

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            (void)close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { (void)close(); }

    int get() const { return fd_; }

    // 0 or the errno of close(2). A late write error (NFS, quota) may only
    // show up here. EINTR still closes the descriptor on Linux, so it is not
    // an error of ours.
    int close() {
        if (fd_ < 0) return 0;
        int rc = ::close(std::exchange(fd_, -1));
        return rc != 0 && errno != EINTR ? errno : 0;
    }

private:
    int fd_ = -1;
};

// Unlinks a temporary file on every way out except success.
class TempGuard {
public:
    explicit TempGuard(fs::path path) : path_(std::move(path)) {}
    TempGuard(const TempGuard&) = delete;
    TempGuard& operator=(const TempGuard&) = delete;
    ~TempGuard() {
        if (armed_) ::unlink(path_.c_str());
    }
    void release() { armed_ = false; }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
    bool armed_ = true;
};

fs::path parent_or_dot(const fs::path& p) {
    fs::path parent = p.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// 0 or the errno of the failing write(2).
int write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

// read(2) that retries when interrupted; -1 with errno set on failure.
ssize_t read_some(int fd, char* buf, size_t size) {
    for (;;) {
        ssize_t n = ::read(fd, buf, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

struct TempFile {
    Fd fd;
    fs::path path;
};

// A new file beside `target`, named after it so a leftover is recognisable,
// unique per process (pid) and per call (counter). O_EXCL makes a clash with
// a leftover of an earlier process visible; the next counter value is tried.
Result<TempFile> create_temp_beside(const fs::path& target, mode_t mode) {
    static std::atomic<uint64_t> counter{0};
    const fs::path dir = parent_or_dot(target);
    // Leaves room for the suffix within the 255-byte name limit.
    std::string base = target.filename().native().substr(0, 200);
    for (int attempt = 0;; ++attempt) {
        fs::path path = dir / fmt::format(".{}.{}-{}.tmp", base, ::getpid(), counter++);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) return TempFile{Fd(fd), std::move(path)};
        if (errno != EEXIST || attempt >= 100) return sys_fail(errno, "open {}", path.native());
    }
}

Result<void> fsync_dir(const fs::path& dir) {
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return sys_fail(errno, "open {}", dir.native());
    if (::fsync(fd.get()) != 0 && errno != EINVAL) {
        // EINVAL: the file system has no way to sync a folder; nothing to do.
        return sys_fail(errno, "fsync {}", dir.native());
    }
    return {};
}

} // namespace

Result<void> write_atomic(const fs::path& target, std::string_view bytes) {
    TempFile tmp = TRY(create_temp_beside(target, 0666));
    TempGuard guard(tmp.path);
    const std::string& tmp_name = tmp.path.native();
    if (int err = write_all(tmp.fd.get(), bytes.data(), bytes.size()))
        return sys_fail(err, "write {}", tmp_name);
    if (::fsync(tmp.fd.get()) != 0) return sys_fail(errno, "fsync {}", tmp_name);
    if (int err = tmp.fd.close()) return sys_fail(err, "write {}", tmp_name);
    if (::rename(tmp.path.c_str(), target.c_str()) != 0)
        return sys_fail(errno, "rename {} -> {}", tmp_name, target.native());
    guard.release();
    return fsync_dir(parent_or_dot(target));
}

Result<void> remove_file(const fs::path& path) {
    // unlink(2) does not look at the file's own permission bits, so a
    // read-only file goes like any other.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return sys_fail(errno, "remove {}", path.native());
    return {};
}

Result<void> remove_tree(const fs::path& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return sys_fail(errno, "stat {}", path.native());
    }
    if (!S_ISDIR(st.st_mode)) return remove_file(path);

    // A folder without write or search permission cannot be emptied (for a
    // user other than root), so those bits come back before descending.
    if ((st.st_mode & S_IRWXU) != S_IRWXU &&
        ::chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU) != 0)
        return sys_fail(errno, "chmod {}", path.native());

    // Names are collected first: removing entries while reading a folder
    // leaves it open whether readdir still returns them.
    std::vector<std::string> names;
    {
        DIR* dir = ::opendir(path.c_str());
        if (!dir) return sys_fail(errno, "open {}", path.native());
        for (;;) {
            errno = 0;
            dirent* entry = ::readdir(dir);
            if (!entry) break;
            std::string_view name = entry->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
        }
        int err = errno;
        ::closedir(dir);
        if (err != 0) return sys_fail(err, "read {}", path.native());
    }
    for (const auto& name : names)
        TRY(remove_tree(path / name));

    if (::rmdir(path.c_str()) != 0 && errno != ENOENT)
        return sys_fail(errno, "remove {}", path.native());
    return {};
}

Result<void> rename_file(const fs::path& from, const fs::path& to) {
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode) &&
        (st.st_mode & kWriteBits) == 0)
        return sys_fail(EACCES, "rename {} -> {}", from.native(), to.native());
    if (::rename(from.c_str(), to.c_str()) != 0)
        return sys_fail(errno, "rename {} -> {}", from.native(), to.native());
    return {};
}

bool is_read_only(const fs::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & kWriteBits) == 0;
}

Result<void> set_read_only(const fs::path& path, bool read_only) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return sys_fail(errno, "stat {}", path.native());
    mode_t mode = st.st_mode & 07777;
    mode = read_only ? (mode & ~kWriteBits) : (mode | S_IWUSR);
    if (::chmod(path.c_str(), mode) != 0) return sys_fail(errno, "chmod {}", path.native());
    return {};
}

Result<void> copy_file_keep_attrs(const fs::path& from, const fs::path& to) {
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return sys_fail(errno, "open {}", from.native());
    struct stat st;
    if (::fstat(in.get(), &st) != 0) return sys_fail(errno, "stat {}", from.native());
    if (S_ISDIR(st.st_mode)) return sys_fail(EISDIR, "open {}", from.native());

    TempFile tmp = TRY(create_temp_beside(to, 0600));
    TempGuard guard(tmp.path);
    const std::string& tmp_name = tmp.path.native();

    std::vector<char> buf(kIoChunk);
    for (;;) {
        ssize_t n = read_some(in.get(), buf.data(), buf.size());
        if (n < 0) return sys_fail(errno, "read {}", from.native());
        if (n == 0) break;
        if (int err = write_all(tmp.fd.get(), buf.data(), static_cast<size_t>(n)))
            return sys_fail(err, "write {}", tmp_name);
    }
    // The mode is set on the open descriptor, which stays writable even when
    // the copy becomes read-only.
    if (::fchmod(tmp.fd.get(), st.st_mode & 07777) != 0)
        return sys_fail(errno, "chmod {}", tmp_name);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(tmp.fd.get(), times) != 0) return sys_fail(errno, "utime {}", tmp_name);
    if (::fsync(tmp.fd.get()) != 0) return sys_fail(errno, "fsync {}", tmp_name);
    if (int err = tmp.fd.close()) return sys_fail(err, "write {}", tmp_name);
    if (::rename(tmp.path.c_str(), to.c_str()) != 0)
        return sys_fail(errno, "rename {} -> {}", tmp_name, to.native());
    guard.release();
    return {};
}

Result<LinkKind> hard_link_or_copy(const fs::path& from, const fs::path& to) {
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return LinkKind::HardLink;
    const int err = errno;
    switch (err) {
    case EXDEV:  // another file system
    case EPERM:  // a file system without hard links, or a protected file
    case EMLINK: // the file already has the most links allowed
    case EOPNOTSUPP:
        TRY(copy_file_keep_attrs(from, to));
        return LinkKind::Copy;
    default:
        return sys_fail(err, "link {} -> {}", from.native(), to.native());
    }
}

Result<std::string> read_file_capped(const fs::path& path, size_t max_bytes) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return sys_fail(errno, "open {}", path.native());
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return sys_fail(errno, "stat {}", path.native());

    std::string out;
    // The reported size only hints; the cap bounds what is reserved.
    if (st.st_size > 0) out.reserve(std::min(static_cast<size_t>(st.st_size), max_bytes));
    // One byte beyond the cap is enough to know the file is too large.
    const size_t probe = max_bytes < SIZE_MAX ? max_bytes + 1 : max_bytes;
    std::vector<char> buf(std::min(kIoChunk, probe));
    for (;;) {
        size_t want = std::min(buf.size(), probe - out.size());
        ssize_t n = read_some(fd.get(), buf.data(), want);
        if (n < 0) return sys_fail(errno, "read {}", path.native());
        if (n == 0) break;
        if (out.size() + static_cast<size_t>(n) > max_bytes)
            return failf("file {} is larger than {} bytes", path.native(), max_bytes);
        out.append(buf.data(), static_cast<size_t>(n));
    }
    return out;
}

} // namespace ezu
