// Opening a local file or folder with the user's default program (a crash
// report in a text viewer, a folder in the file manager). The path is made
// absolute and handed to `xdg-open` as its one argument with posix_spawn,
// never through a shell, so no character of it is ever interpreted; the
// opener is not waited for. Only something that exists is opened.
#pragma once

#include <filesystem>
#include <optional>

#include "core/result.h"

namespace ezu {

// Starts `xdg-open ABSOLUTE-PATH`. Errors: "open_path {}: no such file or
// folder", or the start failure of the opener.
Result<void> open_path(const std::filesystem::path& path);

} // namespace ezu
