// A file's identity and times as the system keeps them, the change time
// included: the system sets it on every write and on every change of the
// file's other data, and nobody can set it back, as anyone can the
// modification time. Whoever keeps a digest of a file for later compares
// stamps: a write shows in one of these fields even when the modification
// time was set back after it.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/result.h"

namespace ezu {

struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t mtime_ns = 0;
    int64_t ctime_ns = 0;
    bool regular = false;
    bool operator==(const FileStamp&) const = default;
};

// Of the entry itself, never a link's target (lstat(2)). Error "stat {}: ...".
Result<FileStamp> stamp_entry(const std::filesystem::path& path);
// Of an open descriptor (fstat(2)). Error "stat: ...".
Result<FileStamp> stamp_fd(int fd);

} // namespace ezu
