// The install root and its move to another folder or disk.
//
// The install root holds "bin" (the host program and its builds), "runtime"
// and "game_data" (configuration, instances, pack pool, telemetry). It is
// `EZU_INSTALL_ROOT` when set, else the recorded install location when it
// passes the mover's rule (recorded_install_root: a refused one is named
// in the log and nothing of it is removed), else $XDG_DATA_HOME/quorvel. A
// path with a control character is never taken as a root.
//
// The move and its recovery stand on the mover (platform/folder_mover.h):
// its journal, identities, marks, rule, lock, copy and shared phases.
//
// A move targets the chosen folder itself when it is named "quorvel", else
// "quorvel" inside it, and runs as a job that only reports:
// - refused, with nothing changed, when the target is the root, lies inside
//   it or holds it, when the target is not ours (a link, a file, another
//   user's folder, one others may write to, one not empty), when a folder
//   above it (its parent up to "/") belongs to another user than root or
//   others may write to it (unless sticky), or when the target's volume has
//   no room for the data;
// - a journal beside the install-location record says, before each step,
//   which step runs; a start after a crash (`finish_interrupted_move`)
//   finishes the move or takes it back, so every crash leaves the record
//   naming a complete root and the old root goes only once the new one was
//   verified and recorded;
// - on one file system (same st_dev; a rename answering EXDEV counts as
//   another volume) the root is renamed over the empty target, then the
//   record written; a failed record write renames it back, and when even
//   that fails the move ends `Failed` with `moved_to`: the data stays at
//   the target and the journal finishes the move at the next start;
// - on another file system every entry is copied beneath the target's
//   descriptor as it is (a hard link stays a link to the same copy, a
//   symbolic link stays a link, modes and modification times stay),
//   flushed, and verified byte for byte before the record is switched; a
//   failure removes the partial copy and leaves the old root as it was. The
//   old root is not removed while this process runs on it: the next start
//   removes it (the journal, and "pending-delete.txt" beside the record,
//   `retry_pending_deletes`), known by the identity of the folder itself
//   (the one a link to it leads to) and the mark the move wrote into the
//   new root, never by its name.
// The move holds the mover's lock from start to end.
// The job never touches the process environment: `Done` hands the new root
// to the GUI thread, which passes it to the programs it starts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"
#include "core/wake.h"

namespace ezu::updater {

inline constexpr std::string_view kProductFolder = "quorvel";

// The install root as the rules above resolve it; never fails.
std::filesystem::path install_root();

// Writes the install-location record (atomically: the old record or the
// new, never a mix).
Result<void> write_install_location(const std::filesystem::path& root);

// The chosen folder when its last component is "quorvel" (case matters),
// else the chosen folder with "quorvel" appended.
std::filesystem::path move_target(const std::filesystem::path& chosen);

// "pending-delete.txt" in a data folder, where earlier versions listed old
// roots (this release lists them beside the record): each entry followed by a NUL, an
// entry being the folder's path, a tab and "device:inode:token" (the forms
// of earlier versions, a path alone or one per line, are read too).
std::filesystem::path pending_delete_path(const std::filesystem::path& data);
// Removes the folders both lists name (under the mover's lock), keeps the ones that still exist
// afterwards and deletes the file once none is left. A folder is removed
// only when it is the old root the move listed: a folder (not a link) of
// this user, at a plain path through no link and not under /proc, with the
// device and inode listed, while the root this data folder belongs to holds
// the mark of that move; and never one that is, holds or lies in a folder
// in use (the install root, the data folder, the running program's folder,
// compared by device and inode). Any other entry, and every entry of an
// earlier version (it carries no identity), is dropped unremoved, with a
// log line. The move's mark goes once nothing needs it.
void retry_pending_deletes(const std::filesystem::path& data);

// The move's journal, beside the install-location record; none without a
// home folder.
std::optional<std::filesystem::path> move_journal_path();
// At start, once this copy is the only one and before the data folder is
// used: removes the record's temporaries a kill left, then finishes or
// takes back a move that a crash interrupted (see the top of this file).
// The journal's word alone takes no folder; it names each folder with its
// device and inode and the token of the move's mark, and the start acts on
// a folder only when it still is that one, whatever its name:
// - a rename is recorded only where the old root's identity now lies and
//   holds the mark; taken back, the record returns only to the old root
//   holding the mark and passing the rule, and the empty folder made for
//   it goes;
// - an unfinished copy goes only when it is the folder the move made,
//   holds its mark, and holds nothing but the old root's files with their
//   bytes (the last may be short);
// - the old root of a recorded copy goes only when it is the root the move
//   found and the recorded root holds the move's mark.
// Paths through a link or under /proc are not acted on, and no folder is
// removed that is, holds or lies in `in_use` (the root this process runs
// on), the recorded root, the data folder or the running program's folder.
// A journal without identities (the oldest form) only finishes or takes
// back a rename and removes nothing; what it names is left alone, with a
// log line. Holds the mover's lock.
// Logs what it did; never fails.
void finish_interrupted_move(const std::filesystem::path& in_use);

namespace storage_event {
struct Status {
    std::string text;
};
struct Progress {
    float fraction = 0;
};
struct Failed {
    std::string text;
    // Set when the data already lies there although the move failed (its
    // record could not be written, nor the folder renamed back): nothing
    // may write into the old root, which is gone, and the next start
    // finishes the move from its journal.
    std::optional<std::filesystem::path> moved_to = std::nullopt;
};
struct Done {
    std::filesystem::path root;
};
} // namespace storage_event

using StorageMoveEvent = std::variant<storage_event::Status, storage_event::Progress,
                                      storage_event::Failed, storage_event::Done>;

// Where tests step in; the program leaves all of them empty.
struct StorageMoveHooks {
    // The free bytes of the target's volume; none: statvfs.
    std::function<uint64_t(const std::filesystem::path&)> free_bytes;
    // Runs after each regular file was copied (a test corrupts the copy).
    std::function<void(const std::filesystem::path& copy)> after_copy;
    // Writes the record; none: write_install_location.
    std::function<Result<void>(const std::filesystem::path&)> write_record;
    // Runs as each step is reached ("journal", "file" after each file
    // copied, "renamed", "copied", "verified", "recorded", "switched",
    // "listed"): where a test kills the move.
    std::function<void(std::string_view step)> at_step;
    // Forces the copy even on one file system.
    bool force_copy = false;
};

struct StorageMoveInput {
    std::filesystem::path old_root;
    std::filesystem::path chosen;
    StorageMoveHooks hooks;
    // The data folder the launcher runs on; empty: not checked. When it is
    // the per-user folder of a run without an install (which the restart
    // carries into the new root) while the root holds data of its own, the
    // move is refused: the restart would open the root's data instead.
    std::filesystem::path data = {};
};

// The move's body; ends with exactly one Failed or Done.
void storage_move_worker(const StreamSender<StorageMoveEvent>& tx, const StorageMoveInput& input,
                         std::stop_token stop);

// The same with a callback, for tests and the worker itself.
void run_storage_move(const StorageMoveInput& input,
                      const std::function<void(StorageMoveEvent)>& send, std::stop_token stop);

} // namespace ezu::updater
