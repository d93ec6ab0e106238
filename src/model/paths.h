// The data folder and the paths derived from it. The folder holds
// everything the launcher keeps for the user ("config.json", "instances",
// the pack pool, the Java runtimes, the session-token fallback file,
// telemetry, caches). It is resolved once per process, on first use, and
// never changes while the process runs; the first caller resolves it while
// concurrent callers wait, and all get the same path. The folder is not
// created here: whoever writes into it creates what it needs.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ezu {

// The data folder of this process, resolved once (init_data_dir). Code that
// is handed a data folder (the application, tests) uses that one instead.
std::filesystem::path data_dir();

// `data` + "config.json".
std::filesystem::path config_path(const std::filesystem::path& data);

// data_dir() + "instances" + id. An id that could name anything but one
// folder inside "instances" is refused with none: empty, "." or "..",
// holding "/", "\", ":", NUL or another control character, or longer than
// kMaxInstanceIdBytes (model/instance.h), which the instance list leaves out.
std::optional<std::filesystem::path> instance_dir(std::string_view id);

// Makes an instance's folder (and "instances" above it) real folders
// beneath the data folder, as every folder the launcher writes in there: a
// symbolic link in place of one gives way to a folder and its target is
// left alone, so nothing of the instance (pack, game folder, locks) is ever
// written through a link. A folder outside the data folder is left as it is.
// Error "create {folder}: ..." naming the first folder that failed.
Result<void> prepare_instance_folder(const std::filesystem::path& data,
                                     const std::filesystem::path& instance_folder);
// The same rule inside a data folder given by the caller.
std::optional<std::filesystem::path> instance_dir(const std::filesystem::path& data,
                                                  std::string_view id);

// An instance id as a part of a thread or texture name: ASCII letters,
// digits, "-" and "_" kept, every other byte "_", at most 32 bytes; when
// anything was changed or cut, "-" and eight hex digits of a hash of the
// whole id follow, so two ids never share a name by their replacements.
std::string instance_name_part(std::string_view id);

// The resolution itself, without the once-per-process memory, first rule
// that applies:
// 1. $EZU_GAME_DATA when set and not empty, after migrate_legacy_data;
// 2. the recorded install location + "game_data", after migrate_legacy_data;
//    (either way the per-user folder when the migration could not carry it);
// 3. the per-user folder, local application data + "ezu-project" +
//    "launcher" + "data", when the application-data folders are found;
// 4. the relative folder "ezu-launcher-data".
// Never fails.
std::filesystem::path init_data_dir();

// Moves the per-user folder of earlier versions into `new_dir` unless
// `new_dir` is already in use (holds "config.json" or "instances"), then
// copies the roaming "config.json" of earlier versions when `new_dir` has
// none. Where the folder cannot be renamed (another volume), its whole
// content is copied into a new folder beside `new_dir`, checked byte for
// byte, renamed into place, and only then is the old folder removed (see
// migration_journal_path for a kill on the way).
// Nothing else is ever removed but an empty `new_dir`: a folder with
// anything in it is left alone, and so is the per-user folder whenever
// `new_dir` is that folder or lies inside it. Reports through lines on
// standard error ("[ migrate ] ..."); false when the data could not be
// carried and stays in the per-user folder, which is then the one to use.
bool migrate_legacy_data(const std::filesystem::path& new_dir);

// The same with the rename it uses given, so that a rename refused by the
// file system (another volume) can be brought about on one.
using RenameFn =
    std::function<Result<void>(const std::filesystem::path& from, const std::filesystem::path& to)>;
bool migrate_legacy_data(const std::filesystem::path& new_dir, const RenameFn& rename);

// Where tests step in; the program leaves both empty.
struct MigrateHooks {
    // The rename the migration uses; none: rename_file.
    RenameFn rename;
    // Runs as each step of a copy across volumes is reached: "named" (the
    // copy's name is in the journal), "made" (its folder holds the mark),
    // "file" (after each file copied), "copied", "verified" (checked and
    // journaled), "placed" (renamed into place), "removing" (after each
    // entry of the old folder removed). Where a test kills the migration.
    std::function<void(std::string_view step)> at_step;
};
bool migrate_legacy_data(const std::filesystem::path& new_dir, const MigrateHooks& hooks);

// The data folder `wanted` once migrate_legacy_data ran for it, or the
// per-user folder when the data stays there; a run left on the per-user
// folder holds it for the life of the process, so that no other start
// moves it away meanwhile.
std::filesystem::path data_folder_for(const std::filesystem::path& wanted,
                                      const MigrateHooks& hooks);

// The journal of a migration across volumes (the mover's, beside the
// install-location record); none without the user's folders. Before
// anything else, migrate_legacy_data finishes what a kill left through
// the mover (platform/folder_mover.h): a checked copy is put in place and
// the old folder removed, an unfinished copy removed; only the folder the
// journal records, holding the mover's mark, is ever acted on.
std::optional<std::filesystem::path> migration_journal_path();

// The per-user data folder of a run without an install (rule 3 above);
// none when the application-data folders are not found.
std::optional<std::filesystem::path> per_user_data_dir();

// A path as text for messages: bytes that are not valid UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& p);

} // namespace ezu
