// Moving a player's folder: the one place that decides whose folder it is,
// knows a folder the move made or found, records where a move stands and
// finishes or takes back what a killed move began. The install-folder move,
// its recovery at the start and the data-folder migration all stand on it.
//
// - Whose folder: `refusal` (a folder the records name: a plain absolute
//   path through no link and not under /proc, a folder of this user that
//   nobody else may write to unless it is sticky, below folders of this
//   user or root that nobody else may change) and `root_refusal` (the same
//   for a recorded root, which may be reached through a link of this user).
// - Identity: the device and inode of the resolved folder the journal
//   names, and a mark holding a random token the move writes into each
//   folder it makes or takes over; both are in the journal before anything
//   is removed or the record switched.
// - The journal: one versioned form for both uses; the forms earlier
//   releases wrote are read too, and one that carries no identity is acted
//   on only where nothing is removed, with a log line.
// - The lock: whoever moves or recovers holds it; a second process waits
//   for it and says so.
// - The copy and the phases the forward run and the recovery share.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_lock.h"
#include "core/fs.h"
#include "core/result.h"
#include "platform/file_identity.h"

namespace ezu::mover {

// The mark of the install-folder move and that of the data migration; a
// mark is written only by the mover, into a folder it made or took over.
inline constexpr std::string_view kMoveMark = ".ezu-storage-move";
inline constexpr std::string_view kMigrationMark = ".ezu-migration";

// ---- Paths

// `inner` lies inside `outer` or is it, compared component by component
// after both were made absolute and free of "." and "..".
bool within(const std::filesystem::path& inner, const std::filesystem::path& outer);
// Absolute, with the links of the existing part resolved.
std::filesystem::path resolved(const std::filesystem::path& p);
// The owner the files this process makes get.
uid_t own_uid();

// ---- Whose folder it is

// Whether others than this user may write to a folder of this mode and
// group (the group's bit counts unless the group is this user's alone).
bool others_may_write(const struct stat& st);
// Why a folder the records name is not this user's to act on, in the
// player's words; none when it is. A missing folder is refused too.
std::optional<std::string> refusal(const std::filesystem::path& folder);
// Why the folders from `parent` up to "/" could be changed by another user
// (one not of this user or root, or one others may write to without the
// sticky bit), both as the path names them and as its links lead.
std::optional<std::string> parents_refusal(const std::filesystem::path& parent);
// Why a recorded install root is not one to run on: the folder it leads
// to fails `refusal` or its folders above fail `parents_refusal`, or a
// link on the way belongs to another user. A root not made yet is judged
// by the folders above it.
std::optional<std::string> root_refusal(const std::filesystem::path& root);

// ---- Identity

std::optional<FileIdentity> identity(const std::filesystem::path& p);
// Writes the mark `name` holding `token` into the folder open as `dirfd`.
Result<void> write_mark(int dirfd, std::string_view name, std::string_view token);
Result<void> write_mark(const std::filesystem::path& folder, std::string_view name,
                        std::string_view token);
bool holds_mark(const std::filesystem::path& folder, std::string_view name, std::string_view token);
void drop_mark(const std::filesystem::path& folder, std::string_view name);

// ---- The lock

// The lock every move and recovery holds, beside the install-location
// record; waits while another process holds it, saying so in the log
// ("{who}: ..."). Error only when the lock file cannot be opened (no home
// folder): the caller goes on unlocked, as it did before.
Result<FileLock> hold_lock(std::string_view who);

// A process running on the per-user data folder holds it shared for as
// long as it runs; the migration moves that folder only when it can hold
// it alone.
class FolderUse {
public:
    FolderUse() = default;
    bool held() const { return fd_.valid(); }

private:
    friend FolderUse use_per_user_folder();
    friend FolderUse take_per_user_folder();
    explicit FolderUse(Fd fd) : fd_(std::move(fd)) {}
    Fd fd_;
};
// Shared: held by a run on the per-user folder.
FolderUse use_per_user_folder();
// Alone, without waiting: not held while another run uses it.
FolderUse take_per_user_folder();

// ---- The journal

enum class Kind { Install, Data };

struct Journal {
    Kind kind = Kind::Install;
    std::string phase;
    // The folder moved, and where it goes.
    std::filesystem::path old_root;
    std::filesystem::path new_root;
    // The data migration's copy beside `new_root` (empty for the install).
    std::filesystem::path temp;
    // The old folder as the move found it, and the folder the move made
    // (the install's target; the migration's copy). None: a record of an
    // earlier release, or a copy not made yet.
    std::optional<FileIdentity> old_id;
    std::optional<FileIdentity> new_id;
    // The token of the mark the move wrote; empty in the oldest form.
    std::string mark;
    // Read from a form that carries no identity of its folders.
    bool without_identity = false;
};

std::optional<std::filesystem::path> journal_path(Kind kind);
Result<void> write_journal(const Journal& j);
// The journal of that kind; none (logged when the file is there) when it
// is missing or not one to act on.
std::optional<Journal> read_journal(Kind kind);
void drop_journal(Kind kind);

// ---- The copy

// One entry of a folder, in walk order (a folder before its contents).
struct Entry {
    std::filesystem::path rel;
    struct stat st {};
};

// Every entry below `root`, the mover's marks at its top left out.
Result<std::vector<Entry>> list_tree(const std::filesystem::path& root);
// Bytes a copy needs, each file's content once per inode.
uint64_t bytes_needed(const std::vector<Entry>& entries, uint64_t block);

struct CopyHooks {
    // Runs after each regular file was copied (a test corrupts the copy).
    std::function<void(const std::filesystem::path& copy)> after_copy;
    // Runs as each file is copied ("file"): where a test kills the move.
    std::function<void(std::string_view step)> at_step;
    // The share of the entries copied.
    std::function<void(float fraction)> progress;
};

// Copies every entry beneath the target's descriptor as it is (a hard link
// stays a link to the same copy, a symbolic link stays a link, modes and
// times stay); the caller removes the copy on failure.
Result<void> copy_tree(const std::filesystem::path& from, const std::filesystem::path& target,
                       int tfd, const std::vector<Entry>& entries, const CopyHooks& hooks,
                       std::stop_token stop);
// Every entry is there as it was: kind, mode, link target, hard-link group
// and bytes.
Result<void> verify_tree(const std::filesystem::path& from, int tfd,
                         const std::vector<Entry>& entries, std::stop_token stop);

// ---- The phases the forward run and the recovery share

// The folders a start runs on, whatever spells them: those given, the one
// the record names and the running program's folder.
std::vector<std::filesystem::path> folders_in_use(std::vector<std::filesystem::path> given);
// Why a folder may not be removed because something runs on it.
std::optional<std::string> clash_with_use(const std::filesystem::path& folder,
                                          const std::vector<std::filesystem::path>& use);

enum class Outcome {
    // Done: the journal may go.
    Done,
    // Tried and failed: the journal stays for the next start.
    Later,
    // Not the move's to act on: left alone (logged); the journal may go.
    LeftAlone,
};

// An unfinished copy `copy` of the journal's old folder goes when it is
// the folder the move made (identity), holds the move's mark `mark_name`
// (written before the journal names the copy) and nothing but the old folder's files with their
// bytes (the last may be short), and nothing in `use` clashes with it.
// `tag` starts each log line.
Outcome take_back_copy(const Journal& j, const std::filesystem::path& copy,
                       std::string_view mark_name, const std::vector<std::filesystem::path>& use,
                       std::string_view tag);
// The old folder of a copy now in place at `kept` goes when it is the one
// the move found, `kept` is the folder the move made and holds its mark,
// and nothing in `use` clashes with it. Its entries go one by one
// (`at_step("removing")` after each), the folder last.
Outcome remove_old(const Journal& j, const std::filesystem::path& kept, std::string_view mark_name,
                   const std::vector<std::filesystem::path>& use, std::string_view tag,
                   const std::function<void(std::string_view)>& at_step = nullptr);

// ---- The data-folder migration across volumes
//
// The whole of `from` is copied into a fresh folder beside `to` (named in
// the journal before it exists, its identity and mark recorded as soon as
// it does), checked byte for byte, renamed into place in one step, and
// only then is `from` removed. `at_step` is where a test kills it:
// "named", "made" (marked and recorded), "file", "copied", "verified",
// "placed", "removing". The caller holds the lock.
Result<void> move_data_folder(const std::filesystem::path& from, const std::filesystem::path& to,
                              const std::function<void(std::string_view)>& at_step);
// What a kill left of a migration of `from`: a checked copy is put in
// place and `from` removed, an unfinished copy removed; only the folder
// the journal records, holding its mark, is ever acted on. The caller
// holds the lock.
void finish_data_move(const std::filesystem::path& from);

} // namespace ezu::mover
