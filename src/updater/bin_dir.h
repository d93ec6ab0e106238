// The install ("bin") folder the self-updater works in, and the small
// operations every part of it shares: finding and recognising the folder,
// its state files, the quarantine list, atomic writes, the path of a build,
// SHA-256 hex digests, and the health marker a build writes once it came up.
//
// Layout of the bin folder (all builds are ELF files without an extension):
//   EZULauncher                    the host program (src/host), starts the current build
//   core-{version}/launcher-core   one staged or applied build
//   core-{version}/launcher-core.sha256, .sig   its digest and release signature
//   staged.txt current.txt previous.txt channel.txt trampoline.txt
//   autoupdate-restart.txt quarantine.txt healthy-{version}.txt launching.txt
//   .update.lock                   held around every check, apply and clean-up
//
// Versions and names from the network never become paths here unless
// `is_safe_version` holds for them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/file_lock.h"
#include "core/result.h"

namespace ezu::updater {

// The version this build carries.
// (The VERSION file's, through launcher_version.h.)
extern const std::string_view kRunningVersion;

inline constexpr std::string_view kHostExeName = "EZULauncher";
inline constexpr std::string_view kCoreExeName = "launcher-core";
inline constexpr std::string_view kCoreShaName = "launcher-core.sha256";
inline constexpr std::string_view kCoreSigName = "launcher-core.sig";
inline constexpr std::string_view kCorePrefix = "core-";

// The version texts that can name a folder: 1..64 characters of ASCII
// letters, digits, '.', '-', '_' and '+', not "." or "..".
bool is_safe_version(std::string_view version);

// The bin folder for the running executable: $EZU_BIN_DIR when set and not
// empty (canonical when that works, else as given); else the executable's
// folder when `is_bin_dir` holds for it; else that folder's parent. Error
// "cannot determine bin dir for {}" when there is no parent to take.
Result<std::filesystem::path> locate_bin_dir(const std::filesystem::path& exe);

// True when the folder holds "staged.txt", "current.txt" or an entry whose
// name begins with "core-"; false when it cannot be listed.
bool is_bin_dir(const std::filesystem::path& dir);

// The file's text, Unicode white space trimmed at both ends; none when the
// file is missing, larger than 64 KiB or not valid UTF-8.
std::optional<std::string> read_trimmed_file(const std::filesystem::path& dir,
                                             std::string_view name);

// True when a line of "quarantine.txt", trimmed, equals the version.
bool is_quarantined(const std::filesystem::path& bin, std::string_view version);
// Adds the version to "quarantine.txt" unless it is there already.
Result<void> add_to_quarantine(const std::filesystem::path& bin, std::string_view version);

// Creates the target's folders (error "create {}") and writes the bytes
// atomically (unique temporary beside the target, fsync, rename), error
// "write {}".
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes);
// The same for a small text file in a folder.
Result<void> write_text_atomic(const std::filesystem::path& dir, std::string_view name,
                               std::string_view text);

// "{bin}/core-{version}/launcher-core".
std::filesystem::path core_exe_path(const std::filesystem::path& bin, std::string_view version);
std::filesystem::path host_exe_path(const std::filesystem::path& bin);

std::string updater_sha256_hex(std::string_view bytes);
// Streamed in blocks; errors "open {}", "read exe".
Result<std::string> updater_sha256_file(const std::filesystem::path& path);

// Whether two paths name the same entry, compared component by component
// (no text prefix tricks: "/a/bin" and "/a/bin2" differ).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
// Whether `inner` lies inside `dir` (component-wise, lexically normalised).
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& dir);

// The path of the running executable (/proc/self/exe).
Result<std::filesystem::path> current_exe();

// The health marker: "healthy-{version}.txt" in the bin folder with the
// time as whole seconds since 1970 (0 before), then "launching.txt" goes.
// The version is `launch_version` trimmed when it is valid UTF-8, not blank
// and a safe version; else the running version.
Result<void> write_health_marker(const std::filesystem::path& bin,
                                 std::optional<std::string_view> launch_version,
                                 int64_t unix_seconds);
// What the per-frame entry calls once the start-up board has completed:
// locates the bin folder of the running executable, takes
// $EZU_LAUNCH_VERSION and the system time; failures are logged as
// "updater: write healthy marker failed: {}".
void mark_running_build_healthy();

// The one lock around check, apply and clean-up on one bin folder, between
// threads and processes. Cancelled when `stop` is asked for.
Result<FileLock> lock_bin_dir(const std::filesystem::path& bin, std::stop_token stop = {});

// Held by a launcher of an install for as long as it runs ("running.lock" in
// the bin folder), so that the host program started meanwhile (a shortcut
// click) neither applies a staged build under it nor takes the new copy's
// quick exit (it raised the running one) for a failed build. None outside an
// install or when the lock cannot be had.
std::optional<FileLock> hold_running_lock();
// Whether a launcher of the install in `bin` holds its running lock.
bool launcher_running(const std::filesystem::path& bin);

} // namespace ezu::updater
