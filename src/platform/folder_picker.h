// The desktop's folder and file choosers, run on the process's GTK thread
// (platform/gtk_thread.h). The call waits for the player's choice, so it
// belongs in a job, never on the window's thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"

namespace ezu {

// The chosen folder, none when the player cancelled. Unavailable (the
// error) when no GTK display can be opened; the caller then offers its own
// path field.
Result<std::optional<std::filesystem::path>> pick_folder(const std::string& title,
                                                         const std::filesystem::path& start);

// The chosen file, none when the player cancelled; the chooser lists only
// files matching `pattern` ("*.png") under the filter name `filter_name`.
// Unavailable as pick_folder.
Result<std::optional<std::filesystem::path>>
pick_file(const std::string& title, const std::string& filter_name, const std::string& pattern);

} // namespace ezu
