// The launcher's shortcuts: .desktop files in $XDG_DATA_HOME/applications
// and the desktop folder. Builds come and go in versioned "core-{}" folders
// that the clean-up deletes, so a shortcut must start the host program,
// which always starts the current build. Once per start this module
// re-targets every shortcut that points at a build inside the bin folder to
// the host, and makes the launcher's menu entry when it is missing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace ezu::updater {

inline constexpr std::string_view kShortcutFileName = "ezu-launcher.desktop";
inline constexpr std::string_view kShortcutName = "EZU Launcher";
// What the window declares as its class, so shortcuts group with it.
inline constexpr std::string_view kAppId = "Quorvel.Launcher";
// The program's icon, a PNG in the bin folder beside the host program: it
// moves with the install root and leaves with it.
inline constexpr std::string_view kIconFileName = "ezu-launcher.png";

// The folders shortcuts live in: the applications folder of the data home
// and the desktop folder ($XDG_DESKTOP_DIR, else the one the user's
// "user-dirs.dirs" names, else ~/Desktop). Empty without a home folder.
std::vector<std::filesystem::path> shortcut_dirs();

// The desktop folder a "user-dirs.dirs" text names (its last
// XDG_DESKTOP_DIR line in the file's own form: "$HOME/..." or an absolute
// path, in double quotes); none when it names none.
std::optional<std::filesystem::path> desktop_dir_from_user_dirs(std::string_view text,
                                                                const std::filesystem::path& home);

// The program a .desktop file starts: the first word of the Exec= key of
// its [Desktop Entry] group, quotes and escapes undone. None for a file
// that cannot be read, has no such key, or names a relative program.
std::optional<std::filesystem::path> read_shortcut_target(const std::filesystem::path& link);

// Writes a fresh entry (nothing of the old file survives): Exec the target,
// Path its folder, Name "EZU Launcher", StartupWMClass the application id,
// and for the launcher's own programs (the host, or a build in its
// "core-{}" folder) Icon the bin folder's icon. A target whose path holds a
// control character is refused.
Result<void> write_shortcut(const std::filesystem::path& link, const std::filesystem::path& target);

// True when the target is "launcher-core" in a "core-{}" folder directly
// inside the host's folder, compared by path components.
bool is_core_exe_target(const std::filesystem::path& target, const std::filesystem::path& host);

// The host program for the running executable: "EZULauncher" in
// $EZU_BIN_DIR, else beside the executable (when it is not the executable
// itself), else in the parent folder.
std::optional<std::filesystem::path> find_host_exe(const std::filesystem::path& exe);

// After a move of the install root: every .desktop file whose target lies
// inside the old root is rewritten to the same place inside the new root.
// Logs what it changed.
void retarget_shortcuts(const std::filesystem::path& old_root,
                        const std::filesystem::path& new_root,
                        const std::vector<std::filesystem::path>& dirs);

// The repair pass: makes the menu entry for the host when missing; once
// (marker "shortcuts.v1.done" in the data folder) rewrites the existing
// launcher entries to the host; at every call re-targets every .desktop
// file whose target is a build in the host's folder, and every entry that
// starts the host program or a build of an install root that is gone as a
// whole (it was moved away).
// Logs what it changed.
void repair_shortcuts(const std::filesystem::path& host, const std::filesystem::path& data_dir,
                      const std::vector<std::filesystem::path>& dirs);

} // namespace ezu::updater
