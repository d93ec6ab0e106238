// What the move and the start that finishes it share: the journal, the
// pending list, the mark a move writes into the root it makes, and a few
// path helpers. Only the move's own files include it.
//
// A folder is the move's by what it is: the journal and the pending list
// carry the device and inode of each folder the move acts on, and the
// journal the token of the mark, so that the start acts only on a folder
// that still is the one the move found or made, whatever its name.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/file_identity.h"

namespace ezu::updater::move_detail {

inline constexpr std::string_view kTag = "storage-move: ";

// The mark in a root the move makes (or renames), holding the move's token.
inline constexpr std::string_view kMarkName = ".ezu-storage-move";

inline std::string text_of(const std::filesystem::path& p) {
    return p.string();
}

// `inner` lies inside `outer` or is it, compared component by component
// after both were made absolute and free of "." and "..".
bool within(const std::filesystem::path& inner, const std::filesystem::path& outer);
std::filesystem::path resolved(const std::filesystem::path& p);
// The owner the files this process makes get.
uid_t own_uid();

// ---- The journal: where a move stands, written before each of its steps,
// so that a start after a crash finishes the move or takes it back.
namespace phase {
// Renaming the root on one file system.
constexpr std::string_view kRenaming = "renaming";
// Copying into the new root; the record still names the old one.
constexpr std::string_view kCopying = "copying";
// The copy is complete and verified; the record is being switched.
constexpr std::string_view kSwitching = "switching";
// The record names the new root; the old one waits for the next start.
constexpr std::string_view kSwitched = "switched";
} // namespace phase

struct Journal {
    std::string phase;
    std::filesystem::path old_root;
    std::filesystem::path new_root;
    // The old root as the move found it, and the folder it made at the
    // target (on one file system: the empty folder the rename replaces).
    // None in a journal of earlier versions.
    std::optional<FileIdentity> old_id;
    std::optional<FileIdentity> new_id;
    // The token of the mark the move wrote (into the new root of a copy,
    // into the root itself before a rename).
    std::string mark;
};

Result<void> write_journal(const Journal& j);
std::optional<Journal> read_journal();
void drop_journal();

// Writes the mark into the folder open as `dirfd` (replacing an older one).
Result<void> write_mark(int dirfd, std::string_view token);
// Whether the folder holds the mark with this token.
bool holds_mark(const std::filesystem::path& folder, std::string_view token);

// Adds a folder, with its identity and the move's token, to the pending
// list of a data folder.
Result<void> append_pending(const std::filesystem::path& data, const std::filesystem::path& folder,
                            FileIdentity id, std::string_view mark);

} // namespace ezu::updater::move_detail
