// Applying a staged build: at start (before the check asks the catalogue
// again) and from the restart offer. A staged build is applied only when it
// is not the running version, not quarantined, present, verified again by
// its digest and signature, and no attempt was made in the last 120 s (the
// loop guard "autoupdate-restart.txt"). It is handed to the host program
// when the bin folder has one of its own, else applied in place. Every
// operation here holds the bin folder's lock.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>

#include "core/result.h"
#include "updater/release.h"

namespace ezu::updater {

inline constexpr std::chrono::seconds kRestartGuard{120};
inline constexpr std::chrono::seconds kRestartLockWait{5};

// The executable to restart into, or none (the reason is logged).
std::optional<std::filesystem::path>
apply_staged(const UpdaterSite& site,
             std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

// Replaces the running executable by the staged build of `version` (the old
// file becomes "{name}.old" beside it); the path to restart into, or none.
std::optional<std::filesystem::path> self_apply(const UpdaterSite& site, std::string_view version);

// Keeps a copy of the running build as the host when no host program of
// our own is installed; never replaces a host program that did not come
// from a launcher build (no "trampoline.txt").
void ensure_trampoline(const UpdaterSite& site);

// At start: deletes the executables a self-apply left next to the running
// one ("{file name}.old" and "launcher-core.old"). Only regular files go;
// the running executable, folders and links are never touched. A file that
// cannot go is logged and left for the next start.
void remove_old_executables(const std::filesystem::path& exe);

// The first four bytes of a file.
std::optional<std::array<char, 4>> exe_format(const std::filesystem::path& path);
// Both ELF, or both PE.
bool same_exe_format(const std::filesystem::path& running, const std::filesystem::path& staged);

// The action of the update-ready offer: refused while a game runs; the
// staged build goes through `apply_staged`; the new process is started and
// only once it has started does `exit` end this one. An error leaves this
// process running (and says why).
// The bin folder's lock is waited for at most `lock_wait` (a background
// check may hold it for a whole download), or until `stop`; then the
// restart fails with a text that says the update is still busy.
Result<void> restart_to_staged(const UpdaterSite& site, const std::function<bool()>& game_running,
                               const std::function<void()>& exit = {},
                               std::chrono::milliseconds lock_wait = kRestartLockWait,
                               std::stop_token stop = {});

} // namespace ezu::updater
