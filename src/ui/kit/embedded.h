// Files built into the program at build time (fonts from the system's font
// packages, the pictures the build draws). Read-only bytes that live as long
// as the process.
#pragma once

#include <span>

#include "core/embedded.h"

namespace ezu::ui {

using ezu::EmbeddedFile;
using ezu::find_embedded;

// The fonts named in resources/fonts.txt, by their first column.
std::span<const EmbeddedFile> embedded_fonts();
// The built-in pictures, by texture name ("ezu-asset-logo", "official-badge",
// "default-background").
std::span<const EmbeddedFile> embedded_pictures();

} // namespace ezu::ui
