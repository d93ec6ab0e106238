// File operations with the rules the rest of the launcher relies on, and the
// descriptor helpers every file access outside src/core and src/platform
// goes through instead of calling the system itself.
//
// - write_atomic: readers see the old content or the new, never a mix; a
//   failure before the rename leaves the target as it was and no temporary.
// - Deletes work on read-only files and trees; a missing file is no error.
// - A rename never replaces a read-only file ("read-only" = no write bits).
// - Copies keep the permission bits and the modification time and never
//   leave the destination half written.
// - Nothing is read whole by a size the file itself claims.
//
// - Every descriptor opened here is close-on-exec: a started game never
//   inherits one.
//
// Errors are system errors (Error::from_errno: errno kept, kind NotFound or
// Io) with the path in the context: "open {}", "write {}", "rename {} -> {}",
// "fsync {}", ... The descriptor helpers, which know no path, name the call
// alone ("write: ...", "read: ..."); their callers add what they were doing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace ezu {

// Owns one open descriptor and closes it when it goes. Moves, never copies.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept;
    Fd& operator=(Fd&& other) noexcept;
    ~Fd();

    // open(2) with O_CLOEXEC added to `flags`. Error "open {path}: ...".
    static Result<Fd> open(const std::filesystem::path& path, int flags, unsigned mode = 0);

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Gives the descriptor up to the caller, who closes it.
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return valid(); }

    // Closes now. A late write error (NFS, quota) may only show up here, so
    // a writer checks it; the destructor drops it. EINTR still closes the
    // descriptor on Linux and is no error. Error "close: ...".
    Result<void> close();

private:
    int fd_ = -1;
};

// Writes every byte, retrying interrupted and short writes. Error "write: ...".
Result<void> write_all(int fd, std::string_view bytes);

// One read(2) into `buffer`, retried when interrupted; 0 at the end of the
// file. Error "read: ...".
Result<size_t> read_some(int fd, std::span<char> buffer);

// One pread(2) at `offset` into `buffer`, retried when interrupted; 0 at
// the end of the file. The descriptor's own offset stays where it was, so
// a reader may share a descriptor another writes through. Error "read: ...".
Result<size_t> read_some_at(int fd, std::span<char> buffer, uint64_t offset);

// fsync(2). Error "fsync: ...".
Result<void> sync_fd(int fd);

// Sets the permission bits of an open file (fchmod(2)). Error "chmod: ...".
Result<void> set_fd_mode(int fd, unsigned mode);

// Appends to a descriptor through a buffer of fixed size, so that many small
// pieces cost few system calls. The destructor writes out what is buffered
// (errors dropped, as fclose would); a caller that needs to know flushes or
// closes first.
class BufferedWriter {
public:
    BufferedWriter(Fd fd, size_t capacity);
    BufferedWriter(const BufferedWriter&) = delete;
    BufferedWriter& operator=(const BufferedWriter&) = delete;
    BufferedWriter(BufferedWriter&& other) noexcept;
    BufferedWriter& operator=(BufferedWriter&&) = delete;
    ~BufferedWriter();

    // Error "write: ..."; what was buffered before stays buffered.
    Result<void> write(std::string_view bytes);
    // Writes out the buffer. Error "write: ...".
    Result<void> flush();
    // Flushes and closes; the first error wins.
    Result<void> close();

private:
    Fd fd_;
    std::unique_ptr<char[]> buffer_;
    size_t capacity_ = 0;
    size_t used_ = 0;
};

// Removes a temporary file on every way out unless released: the caller
// releases it once the file was renamed into place or handed on.
class TempFileGuard {
public:
    explicit TempFileGuard(std::filesystem::path path) : path_(std::move(path)) {}
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    ~TempFileGuard();

    void release() { armed_ = false; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    bool armed_ = true;
};

// What the launcher tells files apart by: which file (device, inode), and
// whether it was written (size, modification time).
struct FileState {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t mtime_ns = 0;
    bool regular = false;
    bool operator==(const FileState&) const = default;
};
// Of the entry itself, never a link's target (lstat(2)). Error "stat {}: ...".
Result<FileState> stat_entry(const std::filesystem::path& path);
// Of an open descriptor (fstat(2)). Error "stat: ...".
Result<FileState> stat_fd(int fd);

// Writes a temporary file beside the target (unique name, close-on-exec,
// created with `mode`, 0600 unless told), fsyncs it, renames it over the
// target and fsyncs the folder. If the final fsync of the folder fails, the
// error is returned although the target already holds the new bytes.
Result<void> write_atomic(const std::filesystem::path& target, std::string_view bytes,
                          unsigned mode = 0600);

// The opener for every file the launcher creates, resumes or appends to in
// its data folder. `path` is `root` followed by the parts beneath it; those
// parts are resolved from `root` without leaving it and
// without following any symbolic link on the way or at its end (openat2
// with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, or a walk of O_NOFOLLOW opens
// where the kernel lacks it). Links above `root` are followed as usual: a
// data folder reached through a link keeps working. O_CLOEXEC is added.
// A link on the way fails with ELOOP (or ENOTDIR), a path outside `root`
// with EXDEV. Error "open {path}: ...".
Result<Fd> open_beneath(const std::filesystem::path& root, const std::filesystem::path& path,
                        int flags, unsigned mode = 0600);
// The same beneath `root` already opened as `root_fd` (O_PATH |
// O_DIRECTORY, see open_root_fd): a caller opening many files beneath one
// folder opens the folder once.
Result<Fd> open_beneath(const Fd& root_fd, const std::filesystem::path& root,
                        const std::filesystem::path& path, int flags, unsigned mode = 0600);
// `root` opened for open_beneath: never written through, only resolved from.
Result<Fd> open_root_fd(const std::filesystem::path& root);
// The walk alone, which open_beneath falls back to; for tests on kernels
// that have openat2.
Result<Fd> open_beneath_by_walk(const std::filesystem::path& root,
                                const std::filesystem::path& path, int flags, unsigned mode = 0600);

// Opens a log the launcher writes (`flags` hold O_WRONLY or O_RDWR and
// O_CREAT, with O_TRUNC or O_APPEND) beneath `root` as open_beneath does,
// without ever waiting: the game or a mod may have put a FIFO at its name,
// whose open for writing would wait for a reader, or a socket or a link.
// Only a regular file is taken. Anything else but a folder is removed,
// said in the log, and a fresh file made in its place; a folder is left
// alone and fails with EISDIR. The descriptor blocks as usual once it is
// known to be a regular file.
Result<Fd> open_log_beneath(const std::filesystem::path& root, const std::filesystem::path& path,
                            int flags, unsigned mode = 0600);

// Opens a log for reading without waiting and without following a link at
// its name; anything but a regular file fails with "{path}: not a regular
// file".
Result<Fd> open_log_for_reading(const std::filesystem::path& path);

// Makes `dir` (`root` and parts beneath it, as above) and every folder between a real
// folder: missing ones are made with `mode`; a symbolic link in place of
// one is removed and a folder made instead (its target is left alone).
// Error "create {folder}: ..." naming the first folder that failed (a file
// in place of a folder: ENOTDIR).
Result<void> make_dirs_beneath(const std::filesystem::path& root, const std::filesystem::path& dir,
                               unsigned mode = 0755);

// Creates each missing folder of `dir` with `mode` (0700: for the user
// alone); existing ones are left as they are. Error "create {folder}: ..."
// naming the first folder that failed.
Result<void> create_private_dirs(const std::filesystem::path& dir, unsigned mode = 0700);

// Removes a file (or symbolic link) whatever its permission bits; missing is
// success. A folder is an error: use remove_tree.
Result<void> remove_file(const std::filesystem::path& path);

// Removes a file or a whole folder tree, restoring the permissions of
// read-only folders on the way down; never follows a symbolic link. Missing
// is success. However deep the tree, the walk takes no more stack, no more
// descriptors and no longer paths than for one level; a folder the walk
// came down from that is no longer above it (the tree moved meanwhile)
// fails with ESTALE.
Result<void> remove_tree(const std::filesystem::path& path);

// rename(2), except that an existing read-only `to` is never replaced: the
// call fails with EACCES and both files stay as they were.
Result<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// rename(2) as it is: replaces an existing `to`, read-only or not. Error
// "rename {} -> {}: ...".
Result<void> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames unless `to` exists, which fails with EEXIST and leaves both; where
// the file system has no such rename, a hard link and an unlink of `from`
// stand in. Error "rename {} -> {}: ...".
Result<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// link(2): `to` becomes a second name of `from`. Error "link {} -> {}: ...".
Result<void> hard_link(const std::filesystem::path& from, const std::filesystem::path& to);

// True when the file exists and carries no write bit at all.
bool is_read_only(const std::filesystem::path& path);
// true clears every write bit; false gives the owner's write bit back.
Result<void> set_read_only(const std::filesystem::path& path, bool read_only);

// Copies the content, permission bits and modification time of `from` to
// `to`, replacing `to`, through a temporary beside it.
Result<void> copy_file_keep_attrs(const std::filesystem::path& from,
                                  const std::filesystem::path& to);

enum class LinkKind { HardLink, Copy };

// Makes `to` a hard link to `from`; where the file system cannot (other
// device, links not supported or not allowed, too many links) it makes a copy
// with copy_file_keep_attrs instead. An existing `to` is an error.
Result<LinkKind> hard_link_or_copy(const std::filesystem::path& from,
                                   const std::filesystem::path& to);

// How a copy's bytes are held against its original: all of them equal, or
// the copy's equal to the start of the original (a copy cut short while
// it was written).
enum class BytesMatch { Same, Prefix };
// Whether the bytes of `copy` match those of `original` as `how` says,
// both opened without following a link at their names and without
// waiting. A file that cannot be opened or read matches nothing.
bool file_bytes_match(const std::filesystem::path& copy, const std::filesystem::path& original,
                      BytesMatch how);

// The whole file, or "file {} is larger than {} bytes" once more than
// max_bytes have been read. Only a regular file is read: the open never
// waits (a FIFO planted at the path would otherwise hang the reader until
// someone writes to it), and anything else fails with "{path}: not a
// regular file" and a log line, so that the caller goes on as it does with
// a damaged file.
Result<std::string> read_file_capped(const std::filesystem::path& path, size_t max_bytes);

} // namespace ezu
