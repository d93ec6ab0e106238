// File operations with the rules the rest of the launcher relies on.
//
// - write_atomic: readers see the old content or the new, never a mix; a
//   failure before the rename leaves the target as it was and no temporary.
// - Deletes work on read-only files and trees; a missing file is no error.
// - A rename never replaces a read-only file ("read-only" = no write bits).
// - Copies keep the permission bits and the modification time and never
//   leave the destination half written.
// - Nothing is read whole by a size the file itself claims.
//
// Errors are system errors with the path in the context: "open {}",
// "write {}", "rename {} -> {}", "fsync {}", ...
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ezu {

// Writes a temporary file beside the target (unique name, close-on-exec),
// fsyncs it, renames it over the target and fsyncs the folder. If the final
// fsync of the folder fails, the error is returned although the target
// already holds the new bytes.
Result<void> write_atomic(const std::filesystem::path& target, std::string_view bytes);

// Removes a file (or symbolic link) whatever its permission bits; missing is
// success. A folder is an error: use remove_tree.
Result<void> remove_file(const std::filesystem::path& path);

// Removes a file or a whole folder tree, restoring the permissions of
// read-only folders on the way down; never follows a symbolic link. Missing
// is success.
Result<void> remove_tree(const std::filesystem::path& path);

// rename(2), except that an existing read-only `to` is never replaced: the
// call fails with EACCES and both files stay as they were.
Result<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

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

// The whole file, or "file {} is larger than {} bytes" once more than
// max_bytes have been read.
Result<std::string> read_file_capped(const std::filesystem::path& path, size_t max_bytes);

} // namespace ezu
