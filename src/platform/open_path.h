// Opening a local file or folder with the user's default program (a crash
// report in a text viewer, a folder in the file manager). The path is made
// absolute and handed to `xdg-open` as its one argument with posix_spawn,
// never through a shell, so no character of it is ever interpreted. The
// opener is waited for a moment: one that ends at once with a failure
// found nothing to open the path with; one still running then has handed
// it to a program. Blocks the caller that long: not for the GUI thread.
// Only something that exists is opened.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "core/result.h"

namespace ezu {

// Runs `xdg-open ABSOLUTE-PATH`. Errors: "open_path {}: no such file or
// folder", the start failure of the opener, or "open_path {}: the opener
// ended with code {}" when it failed within `wait`.
Result<void> open_path(const std::filesystem::path& path,
                       std::chrono::milliseconds wait = std::chrono::milliseconds(3000));

} // namespace ezu
