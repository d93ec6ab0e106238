// A mark the launcher writes into a folder it makes: a file holding a
// random token that a record elsewhere keeps too. A later start knows the
// folder as the one it made when the mark holds the recorded token (with
// the folder's device and inode, which the record keeps beside it), never
// by the folder's name.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ezu {

// A fresh token: 32 lowercase hex digits from the system's random source.
std::string new_mark_token();
// Whether the text has the form new_mark_token gives.
bool is_mark_token(std::string_view text);
// Writes the mark `name` holding `token` into the folder open as `dirfd`
// (replacing an older one, never through a link), flushed to disk.
// Error "create {name}: ...".
Result<void> write_folder_mark(int dirfd, std::string_view name, std::string_view token);
// Whether `folder` holds the mark `name` (a regular file) with this token.
bool holds_folder_mark(const std::filesystem::path& folder, std::string_view name,
                       std::string_view token);
// Removes the mark `name` from `folder` when it is a regular file.
void drop_folder_mark(const std::filesystem::path& folder, std::string_view name);

} // namespace ezu
