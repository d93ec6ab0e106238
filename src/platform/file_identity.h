// Which file a path names: the device and inode pair that stands in for a
// volume serial number and file index. Two paths with equal identities are
// the same file (hard links of one another); the identity of a symbolic
// link is the link's own, never its target's.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ezu {

struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// An identity as records write it, "device:inode" in decimal, and back;
// none for text of any other form.
std::string identity_text(const FileIdentity& id);
std::optional<FileIdentity> parse_identity(std::string_view text);

// The identity of the entry itself (lstat). Error: the system's text with
// errno kept; a missing entry has ErrorKind::NotFound.
Result<FileIdentity> file_identity(const std::filesystem::path& path);

// Whether the group `gid` stands for the user `uid` alone: the user is in
// it (as primary group or listed member), no other user lists it, and no
// other user has it as primary group. A folder only such a group may write
// to is written by nobody else. False when the group database cannot be
// read.
bool group_is_private_to(gid_t gid, uid_t uid);

} // namespace ezu
