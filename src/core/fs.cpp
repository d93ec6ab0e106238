#include "core/fs.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/log.h"

namespace ezu {

namespace fs = std::filesystem;

namespace {

constexpr size_t kIoChunk = size_t{256} * 1024;
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// The descriptor helpers name the call alone; this file's texts name the
// path instead ("write {path}: ..."): the same failure, told again.
std::unexpected<Error> with_path(const Error& e, const std::string& what) {
    return std::unexpected(Error::from_errno(what, e.sys_errno().value_or(EIO)));
}

fs::path parent_or_dot(const fs::path& p) {
    fs::path parent = p.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

FileState state_of(const struct stat& st) {
    return FileState{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                     static_cast<uint64_t>(st.st_size),
                     static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                     S_ISREG(st.st_mode)};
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
        auto fd = Fd::open(path, O_WRONLY | O_CREAT | O_EXCL, mode);
        if (fd) return TempFile{std::move(*fd), std::move(path)};
        if (fd.error().sys_errno() != EEXIST || attempt >= 100) return std::unexpected(fd.error());
    }
}

Result<void> fsync_dir(const fs::path& dir) {
    Fd fd = TRY(Fd::open(dir, O_RDONLY | O_DIRECTORY));
    if (::fsync(fd.get()) != 0 && errno != EINVAL) {
        // EINVAL: the file system has no way to sync a folder; nothing to do.
        return std::unexpected(Error::from_errno(fmt::format("fsync {}", dir.native()), errno));
    }
    return {};
}

// `path` as a path relative to `root`, without "." parts; none when it
// names `root` itself or leaves it.
fs::path normal(const fs::path& p) {
    fs::path n = p.lexically_normal();
    if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
    return n;
}

std::optional<fs::path> relative_beneath(const fs::path& root, const fs::path& path) {
    fs::path rel = normal(path).lexically_relative(normal(root));
    if (rel.empty() || rel == "." || rel.is_absolute()) return std::nullopt;
    for (const auto& part : rel) {
        if (part == "..") return std::nullopt;
    }
    return rel;
}

std::vector<std::string> parts_of(const fs::path& rel) {
    std::vector<std::string> parts;
    for (const auto& part : rel) {
        if (!part.empty() && part != ".") parts.push_back(part.native());
    }
    return parts;
}

Result<Fd> open_root(const fs::path& root, const fs::path& shown) {
    int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(Error::from_errno(fmt::format("open {}", shown.native()), errno));
    return Fd(fd);
}

// One folder step of a walk: never through a link.
int open_dir_at(int dir, const std::string& name) {
    return ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace

Fd::Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        (void)close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Fd::~Fd() {
    (void)close();
}

Result<Fd> Fd::open(const fs::path& path, int flags, unsigned mode) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0)
        return std::unexpected(Error::from_errno(fmt::format("open {}", path.native()), errno));
    return Fd(fd);
}

Result<void> Fd::close() {
    if (fd_ < 0) return {};
    if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR)
        return std::unexpected(Error::from_errno("close", errno));
    return {};
}

Result<void> write_all(int fd, std::string_view bytes) {
    const char* data = bytes.data();
    size_t size = bytes.size();
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(Error::from_errno("write", errno));
        }
        // A write that takes nothing would loop for ever.
        if (n == 0) return std::unexpected(Error::from_errno("write", EIO));
        data += n;
        size -= static_cast<size_t>(n);
    }
    return {};
}

Result<size_t> read_some(int fd, std::span<char> buffer) {
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return std::unexpected(Error::from_errno("read", errno));
    }
}

Result<size_t> read_some_at(int fd, std::span<char> buffer, uint64_t offset) {
    for (;;) {
        ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return std::unexpected(Error::from_errno("read", errno));
    }
}

Result<void> sync_fd(int fd) {
    if (::fsync(fd) != 0) return std::unexpected(Error::from_errno("fsync", errno));
    return {};
}

Result<void> set_fd_mode(int fd, unsigned mode) {
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0)
        return std::unexpected(Error::from_errno("chmod", errno));
    return {};
}

BufferedWriter::BufferedWriter(Fd fd, size_t capacity)
    : fd_(std::move(fd)), buffer_(std::make_unique_for_overwrite<char[]>(capacity)),
      capacity_(capacity) {}

BufferedWriter::BufferedWriter(BufferedWriter&& other) noexcept
    : fd_(std::move(other.fd_)), buffer_(std::move(other.buffer_)),
      capacity_(std::exchange(other.capacity_, 0)), used_(std::exchange(other.used_, 0)) {}

BufferedWriter::~BufferedWriter() {
    (void)flush();
}

Result<void> BufferedWriter::write(std::string_view bytes) {
    if (used_ + bytes.size() > capacity_) {
        TRY(flush());
        // A piece as large as the buffer gains nothing from a copy.
        if (bytes.size() >= capacity_) return write_all(fd_.get(), bytes);
    }
    std::copy(bytes.begin(), bytes.end(), buffer_.get() + used_);
    used_ += bytes.size();
    return {};
}

Result<void> BufferedWriter::flush() {
    if (used_ == 0 || !fd_) return {};
    auto r = write_all(fd_.get(), std::string_view(buffer_.get(), used_));
    // As with a stdio stream, the failed bytes are not tried again.
    used_ = 0;
    return r;
}

Result<void> BufferedWriter::close() {
    auto flushed = flush();
    auto closed = fd_.close();
    if (!flushed) return flushed;
    return closed;
}

TempFileGuard::~TempFileGuard() {
    if (armed_) ::unlink(path_.c_str());
}

Result<FileState> stat_entry(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return std::unexpected(Error::from_errno(fmt::format("stat {}", path.native()), errno));
    return state_of(st);
}

Result<FileState> stat_fd(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(Error::from_errno("stat", errno));
    return state_of(st);
}

Result<void> write_atomic(const fs::path& target, std::string_view bytes, unsigned mode) {
    TempFile tmp = TRY(create_temp_beside(target, static_cast<mode_t>(mode)));
    TempFileGuard guard(tmp.path);
    const std::string& tmp_name = tmp.path.native();
    if (auto w = write_all(tmp.fd.get(), bytes); !w)
        return with_path(w.error(), fmt::format("write {}", tmp_name));
    if (auto s = sync_fd(tmp.fd.get()); !s)
        return with_path(s.error(), fmt::format("fsync {}", tmp_name));
    if (auto c = tmp.fd.close(); !c) return with_path(c.error(), fmt::format("write {}", tmp_name));
    TRY(rename_replacing(tmp.path, target));
    guard.release();
    return fsync_dir(parent_or_dot(target));
}

Result<Fd> open_beneath_by_walk(const fs::path& root, const fs::path& path, int flags,
                                unsigned mode) {
    const fs::path& shown = path;
    auto rel = relative_beneath(root, path);
    if (!rel)
        return std::unexpected(Error::from_errno(fmt::format("open {}", shown.native()), EXDEV));
    const auto parts = parts_of(*rel);
    Fd dir = TRY(open_root(root, shown));
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        int next = open_dir_at(dir.get(), parts[i]);
        if (next < 0)
            return std::unexpected(
                Error::from_errno(fmt::format("open {}", shown.native()), errno));
        dir = Fd(next);
    }
    int fd = ::openat(dir.get(), parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC,
                      static_cast<mode_t>(mode));
    if (fd < 0)
        return std::unexpected(Error::from_errno(fmt::format("open {}", shown.native()), errno));
    return Fd(fd);
}

Result<Fd> open_beneath(const Fd& root_fd, const fs::path& root, const fs::path& path, int flags,
                        unsigned mode) {
    // Whether the kernel has openat2; learnt once.
    static std::atomic<bool> no_openat2{false};
    if (no_openat2.load(std::memory_order_relaxed))
        return open_beneath_by_walk(root, path, flags, mode);
    const fs::path& shown = path;
    auto rel = relative_beneath(root, path);
    if (!rel)
        return std::unexpected(Error::from_errno(fmt::format("open {}", shown.native()), EXDEV));
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
    // The kernel refuses a mode without O_CREAT or O_TMPFILE.
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) how.mode = mode;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, root_fd.get(), rel->c_str(), &how, sizeof how);
    if (fd >= 0) return Fd(static_cast<int>(fd));
    const int err = errno;
    if (err == ENOSYS || err == EPERM) {
        // No openat2 here (or a filter forbids it): the walk does the same.
        if (err == ENOSYS) no_openat2.store(true, std::memory_order_relaxed);
        return open_beneath_by_walk(root, path, flags, mode);
    }
    return std::unexpected(Error::from_errno(fmt::format("open {}", shown.native()), err));
}

Result<Fd> open_root_fd(const fs::path& root) {
    return open_root(root, root);
}

namespace {

std::string_view entry_kind(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "something other than a file";
}

// Removes what stands at a log's name when it is neither a regular file nor
// a folder. The entry is looked at and removed from its folder opened
// beneath `root`: a link on the way never leads the removal elsewhere.
Result<void> clear_log_name(const fs::path& root, const fs::path& path) {
    const fs::path parent = path.parent_path();
    Fd dir;
    if (normal(parent) == normal(root))
        dir = TRY(open_root(root, path));
    else
        dir = TRY(open_beneath(root, parent, O_PATH | O_DIRECTORY));
    const std::string name = path.filename().native();
    struct stat st {};
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return {};
        return std::unexpected(Error::from_errno(fmt::format("stat {}", path.native()), errno));
    }
    if (S_ISDIR(st.st_mode))
        return std::unexpected(Error::from_errno(fmt::format("open {}", path.native()), EISDIR));
    if (S_ISREG(st.st_mode)) return {};
    if (::unlinkat(dir.get(), name.c_str(), 0) != 0 && errno != ENOENT)
        return std::unexpected(Error::from_errno(fmt::format("remove {}", path.native()), errno));
    log_line("warn: ", fmt::format("{}: {} stood in place of the log, replaced by a fresh file",
                                   path.native(), entry_kind(st.st_mode)));
    return {};
}

} // namespace

Result<Fd> open_log_beneath(const fs::path& root, const fs::path& path, int flags, unsigned mode) {
    // A name that is cleared and taken again at once, by the game say, is
    // given up on after a few rounds rather than fought over.
    constexpr int kRounds = 3;
    for (int round = 1;; ++round) {
        auto fd = open_beneath(root, path, flags | O_NONBLOCK | O_NOCTTY, mode);
        if (fd) {
            struct stat st {};
            if (::fstat(fd->get(), &st) != 0)
                return std::unexpected(
                    Error::from_errno(fmt::format("stat {}", path.native()), errno));
            if (S_ISREG(st.st_mode)) {
                const int fl = ::fcntl(fd->get(), F_GETFL);
                if (fl >= 0) (void)::fcntl(fd->get(), F_SETFL, fl & ~O_NONBLOCK);
                return fd;
            }
        } else {
            // ELOOP: a link at its name (or on the way, which the clearing
            // below refuses); ENXIO: a FIFO nobody reads, or a socket.
            const std::optional<int> err = fd.error().sys_errno();
            if (err != ELOOP && err != ENXIO) return fd;
        }
        if (round == kRounds) {
            return failf("open {}: not a regular file", path.native());
        }
        TRY(clear_log_name(root, path));
    }
}

Result<Fd> open_log_for_reading(const fs::path& path) {
    Fd fd = TRY(Fd::open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY));
    auto st = TRY_CTX(stat_fd(fd.get()), "stat {}", path.native());
    if (!st.regular) return failf("{}: not a regular file", path.native());
    return fd;
}

Result<Fd> open_beneath(const fs::path& root, const fs::path& path, int flags, unsigned mode) {
    const Fd dir = TRY(open_root(root, path));
    return open_beneath(dir, root, path, flags, mode);
}

Result<void> make_dirs_beneath(const fs::path& root, const fs::path& dir, unsigned mode) {
    const fs::path& shown = dir;
    auto rel = relative_beneath(root, dir);
    if (!rel) {
        if (normal(shown) == normal(root)) return create_private_dirs(root);
        return std::unexpected(Error::from_errno(fmt::format("create {}", shown.native()), EXDEV));
    }
    TRY(create_private_dirs(root));
    Fd current = TRY(open_root(root, root));
    fs::path walked = root;
    for (const auto& part : parts_of(*rel)) {
        walked /= part;
        auto failed = [&](int err) {
            return std::unexpected(
                Error::from_errno(fmt::format("create {}", walked.native()), err));
        };
        for (int attempt = 0;; ++attempt) {
            int next = open_dir_at(current.get(), part);
            if (next >= 0) {
                current = Fd(next);
                break;
            }
            const int err = errno;
            if (attempt >= 3) return failed(err);
            if (err == ENOENT) {
                if (::mkdirat(current.get(), part.c_str(), static_cast<mode_t>(mode)) != 0 &&
                    errno != EEXIST)
                    return failed(errno);
                continue;
            }
            if (err != ENOTDIR && err != ELOOP) return failed(err);
            struct stat st {};
            if (::fstatat(current.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return failed(errno);
            // Only a link makes way for the folder; a file stays, and fails.
            if (!S_ISLNK(st.st_mode)) return failed(ENOTDIR);
            if (::unlinkat(current.get(), part.c_str(), 0) != 0 && errno != ENOENT)
                return failed(errno);
        }
    }
    return {};
}

Result<void> create_private_dirs(const fs::path& dir, unsigned mode) {
    std::vector<fs::path> missing;
    for (fs::path p = normal(dir); !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return std::unexpected(
                    Error::from_errno(fmt::format("create {}", p.native()), ENOTDIR));
            break;
        }
        // ENOTDIR: a file further up, which the loop names when it gets there.
        if (errno != ENOENT && errno != ENOTDIR)
            return std::unexpected(Error::from_errno(fmt::format("create {}", p.native()), errno));
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
            return std::unexpected(
                Error::from_errno(fmt::format("create {}", it->native()), errno));
    }
    return {};
}

Result<void> remove_file(const fs::path& path) {
    // unlink(2) does not look at the file's own permission bits, so a
    // read-only file goes like any other.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(Error::from_errno(fmt::format("remove {}", path.native()), errno));
    return {};
}

namespace {

// One folder of remove_tree's walk: the names it held when it was read,
// which of them comes next, and which folder it is.
struct RemovalFolder {
    std::string name; // in its parent; empty for the top
    uint64_t device = 0;
    uint64_t inode = 0;
    std::vector<std::string> names;
    size_t next = 0;
};

// A folder without write or search permission cannot be emptied (for a
// user other than root), so those bits come back before it is entered.
bool needs_owner_bits(const struct stat& st) {
    return (st.st_mode & S_IRWXU) != S_IRWXU;
}

// The names of an open folder, read whole: removing entries while reading
// a folder leaves it open whether readdir still returns them. The
// descriptor stays open; the listing reads through a copy of it.
Result<std::vector<std::string>> folder_names(int fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::unexpected(Error::from_errno("dup", errno));
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        const int err = errno;
        ::close(copy);
        return std::unexpected(Error::from_errno("open", err));
    }
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (!entry) break;
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    const int err = errno;
    ::closedir(dir);
    if (err != 0) return std::unexpected(Error::from_errno("read", err));
    return names;
}

} // namespace

Result<void> remove_tree(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return std::unexpected(Error::from_errno(fmt::format("stat {}", path.native()), errno));
    }
    if (!S_ISDIR(st.st_mode)) return remove_file(path);
    if (needs_owner_bits(st) && ::chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU) != 0)
        return std::unexpected(Error::from_errno(fmt::format("chmod {}", path.native()), errno));

    // A walk with its own stack and one open folder at a time, never a call
    // per level: a tree thousands of levels deep would run a worker's
    // stack out, hold a descriptor per level, and pass the longest path the
    // system takes. Each step is taken from the folder above, never
    // through a link; the way back up goes through "..", checked to be the
    // folder the walk came down from.
    std::vector<RemovalFolder> stack;
    const auto shown = [&](std::string_view last = {}) {
        fs::path p = path;
        for (size_t i = 1; i < stack.size(); ++i)
            p /= stack[i].name;
        if (!last.empty()) p /= std::string(last);
        return p.native();
    };
    const auto failed = [&](std::string_view what, int err, std::string_view last = {}) {
        return std::unexpected(Error::from_errno(fmt::format("{} {}", what, shown(last)), err));
    };
    int raw = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (raw < 0) return failed("open", errno);
    Fd current(raw);
    if (::fstat(current.get(), &st) != 0) return failed("stat", errno);
    {
        auto names = folder_names(current.get());
        if (!names) return failed("read", names.error().sys_errno().value_or(EIO));
        stack.push_back({{},
                         static_cast<uint64_t>(st.st_dev),
                         static_cast<uint64_t>(st.st_ino),
                         std::move(*names),
                         0});
    }
    while (!stack.empty()) {
        RemovalFolder& folder = stack.back();
        if (folder.next == folder.names.size()) {
            if (stack.size() == 1) break;
            // Up to the parent, which must still be the folder the walk
            // left: were the tree moved meanwhile, ".." would lead elsewhere.
            const RemovalFolder& parent = stack[stack.size() - 2];
            raw = ::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (raw < 0) return failed("open", errno, "..");
            Fd up(raw);
            struct stat up_st {};
            if (::fstat(up.get(), &up_st) != 0) return failed("stat", errno, "..");
            if (static_cast<uint64_t>(up_st.st_dev) != parent.device ||
                static_cast<uint64_t>(up_st.st_ino) != parent.inode)
                return failed("remove", ESTALE);
            const std::string name = std::move(folder.name);
            stack.pop_back();
            current = std::move(up);
            if (::unlinkat(current.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                return failed("remove", errno, name);
            continue;
        }
        const std::string& name = folder.names[folder.next++];
        struct stat entry {};
        if (::fstatat(current.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return failed("stat", errno, name);
        }
        if (!S_ISDIR(entry.st_mode)) {
            // unlink(2) does not look at the file's own permission bits.
            if (::unlinkat(current.get(), name.c_str(), 0) != 0 && errno != ENOENT)
                return failed("remove", errno, name);
            continue;
        }
        if (needs_owner_bits(entry) &&
            ::fchmodat(current.get(), name.c_str(), (entry.st_mode & 07777) | S_IRWXU, 0) != 0)
            return failed("chmod", errno, name);
        raw =
            ::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (raw < 0) return failed("open", errno, name);
        Fd below(raw);
        struct stat below_st {};
        if (::fstat(below.get(), &below_st) != 0) return failed("stat", errno, name);
        auto names = folder_names(below.get());
        if (!names) return failed("read", names.error().sys_errno().value_or(EIO), name);
        std::string entered = name;
        current = std::move(below);
        stack.push_back({std::move(entered), static_cast<uint64_t>(below_st.st_dev),
                         static_cast<uint64_t>(below_st.st_ino), std::move(*names), 0});
    }
    current = Fd();
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(Error::from_errno(fmt::format("remove {}", path.native()), errno));
    return {};
}

Result<void> rename_file(const fs::path& from, const fs::path& to) {
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode) &&
        (st.st_mode & kWriteBits) == 0)
        return std::unexpected(
            Error::from_errno(fmt::format("rename {} -> {}", from.native(), to.native()), EACCES));
    return rename_replacing(from, to);
}

Result<void> rename_replacing(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        return std::unexpected(
            Error::from_errno(fmt::format("rename {} -> {}", from.native(), to.native()), errno));
    return {};
}

Result<void> rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
        // File systems without the flag: a link fails on an existing target.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return {};
        }
        err = errno;
    }
    return std::unexpected(
        Error::from_errno(fmt::format("rename {} -> {}", from.native(), to.native()), err));
}

Result<void> hard_link(const fs::path& from, const fs::path& to) {
    if (::link(from.c_str(), to.c_str()) != 0)
        return std::unexpected(
            Error::from_errno(fmt::format("link {} -> {}", from.native(), to.native()), errno));
    return {};
}

bool is_read_only(const fs::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & kWriteBits) == 0;
}

Result<void> set_read_only(const fs::path& path, bool read_only) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return std::unexpected(Error::from_errno(fmt::format("stat {}", path.native()), errno));
    mode_t mode = st.st_mode & 07777;
    mode = read_only ? (mode & ~kWriteBits) : (mode | S_IWUSR);
    if (::chmod(path.c_str(), mode) != 0)
        return std::unexpected(Error::from_errno(fmt::format("chmod {}", path.native()), errno));
    return {};
}

Result<void> copy_file_keep_attrs(const fs::path& from, const fs::path& to) {
    Fd in = TRY(Fd::open(from, O_RDONLY));
    struct stat st;
    if (::fstat(in.get(), &st) != 0)
        return std::unexpected(Error::from_errno(fmt::format("stat {}", from.native()), errno));
    if (S_ISDIR(st.st_mode))
        return std::unexpected(Error::from_errno(fmt::format("open {}", from.native()), EISDIR));

    TempFile tmp = TRY(create_temp_beside(to, 0600));
    TempFileGuard guard(tmp.path);
    const std::string& tmp_name = tmp.path.native();

    std::vector<char> buf(kIoChunk);
    for (;;) {
        auto n = read_some(in.get(), buf);
        if (!n) return with_path(n.error(), fmt::format("read {}", from.native()));
        if (*n == 0) break;
        if (auto w = write_all(tmp.fd.get(), std::string_view(buf.data(), *n)); !w)
            return with_path(w.error(), fmt::format("write {}", tmp_name));
    }
    // The mode is set on the open descriptor, which stays writable even when
    // the copy becomes read-only.
    if (auto m = set_fd_mode(tmp.fd.get(), st.st_mode & 07777); !m)
        return with_path(m.error(), fmt::format("chmod {}", tmp_name));
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(tmp.fd.get(), times) != 0)
        return std::unexpected(Error::from_errno(fmt::format("utime {}", tmp_name), errno));
    if (auto s = sync_fd(tmp.fd.get()); !s)
        return with_path(s.error(), fmt::format("fsync {}", tmp_name));
    if (auto c = tmp.fd.close(); !c) return with_path(c.error(), fmt::format("write {}", tmp_name));
    TRY(rename_replacing(tmp.path, to));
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
        return std::unexpected(
            Error::from_errno(fmt::format("link {} -> {}", from.native(), to.native()), err));
    }
}

Result<std::string> read_file_capped(const fs::path& path, size_t max_bytes) {
    // Non-blocking for the open only: on a regular file the flag changes
    // nothing, and nothing else is read.
    Fd fd = TRY(Fd::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return std::unexpected(Error::from_errno(fmt::format("stat {}", path.native()), errno));
    if (!S_ISREG(st.st_mode)) {
        log_line("", fmt::format("{}: not a regular file, not read", path.native()));
        return failf("{}: not a regular file", path.native());
    }

    std::string out;
    // The reported size only hints; the cap bounds what is reserved.
    if (st.st_size > 0) out.reserve(std::min(static_cast<size_t>(st.st_size), max_bytes));
    // One byte beyond the cap is enough to know the file is too large.
    const size_t probe = max_bytes < SIZE_MAX ? max_bytes + 1 : max_bytes;
    std::vector<char> buf(std::min(kIoChunk, probe));
    for (;;) {
        size_t want = std::min(buf.size(), probe - out.size());
        auto n = read_some(fd.get(), std::span(buf.data(), want));
        if (!n) return with_path(n.error(), fmt::format("read {}", path.native()));
        if (*n == 0) break;
        if (out.size() + *n > max_bytes)
            return failf("file {} is larger than {} bytes", path.native(), max_bytes);
        out.append(buf.data(), *n);
    }
    return out;
}

bool file_bytes_match(const std::filesystem::path& copy, const std::filesystem::path& original,
                      BytesMatch how) {
    auto fa = Fd::open(copy, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    auto fb = Fd::open(original, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!fa || !fb) return false;
    std::vector<char> ba(1 << 16), bb(1 << 16);
    for (;;) {
        auto na = read_some(fa->get(), ba);
        if (!na) return false;
        if (*na == 0) {
            if (how == BytesMatch::Prefix) return true;
            char extra = 0;
            auto nb = read_some(fb->get(), std::span<char>(&extra, 1));
            return nb && *nb == 0;
        }
        size_t got = 0;
        while (got < *na) {
            auto nb = read_some(fb->get(), std::span<char>(bb.data() + got, *na - got));
            if (!nb || *nb == 0) return false;
            got += *nb;
        }
        if (std::memcmp(ba.data(), bb.data(), *na) != 0) return false;
    }
}

} // namespace ezu
