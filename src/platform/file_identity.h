// Which file a path names: the device and inode pair that stands in for a
// volume serial number and file index. Two paths with equal identities are
// the same file (hard links of one another); the identity of a symbolic
// link is the link's own, never its target's.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/result.h"

namespace ezu {

struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the entry itself (lstat). Error: the system's text with
// errno kept; a missing entry has ErrorKind::NotFound.
Result<FileIdentity> file_identity(const std::filesystem::path& path);

} // namespace ezu
