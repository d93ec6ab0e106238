/*
 * Turns the system's stat record into a FileStamp, from a path or an open descriptor. Both ways go
 * through stamp_of, so their stamps can be compared with each other.
 */
#include "core/file_stamp.h"

#include <cerrno>
#include <sys/stat.h>

#include <fmt/format.h>

namespace ezu {

namespace {

int64_t nanoseconds(const struct timespec& t) {
    // Widened before multiplying, so the product is 64-bit: 2 s and 5 ns give 2'000'000'005.
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

FileStamp stamp_of(const struct stat& st) {
    return FileStamp{static_cast<uint64_t>(st.st_dev),  static_cast<uint64_t>(st.st_ino),
                     static_cast<uint64_t>(st.st_size), nanoseconds(st.st_mtim),
                     nanoseconds(st.st_ctim),           S_ISREG(st.st_mode)};
}

} // namespace

Result<FileStamp> stamp_entry(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return std::unexpected(Error::from_errno(fmt::format("stat {}", path.native()), errno));
    return stamp_of(st);
}

Result<FileStamp> stamp_fd(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(Error::from_errno("stat", errno));
    return stamp_of(st);
}

} // namespace ezu
