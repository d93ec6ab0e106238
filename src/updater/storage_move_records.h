// What the move and the start that finishes it share beyond the mover
// (platform/folder_mover.h): the move's phases, its pending list and the
// recovery without the lock, for the move that already holds it. Only the
// move's own files include it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/file_identity.h"
#include "platform/folder_mover.h"

namespace ezu::updater::move_detail {

inline constexpr std::string_view kTag = "storage-move: ";

// The mark in a root the move makes (or renames), holding the move's token.
inline constexpr std::string_view kMarkName = mover::kMoveMark;

inline std::string text_of(const std::filesystem::path& p) {
    return p.string();
}

// ---- Where a move stands, written before each of its steps, so that a
// start after a crash finishes the move or takes it back.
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

using Journal = mover::Journal;

inline std::optional<Journal> read_journal() {
    return mover::read_journal(mover::Kind::Install);
}
inline void drop_journal() {
    mover::drop_journal(mover::Kind::Install);
}

// The pending list this release writes: beside the install-location record,
// never inside a data folder (which the next start's migration would take
// for a folder in use).
std::optional<std::filesystem::path> pending_list_path();

// Adds a folder, with its identity and the move's token, to the pending list.
Result<void> append_pending(const std::filesystem::path& folder, FileIdentity id,
                            std::string_view mark);

// finish_interrupted_move for a caller that holds the mover's lock.
void finish_interrupted_move_locked(const std::filesystem::path& in_use);

} // namespace ezu::updater::move_detail
