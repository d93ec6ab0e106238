// Files built into the program at build time (fonts from the system's font
// packages, the pictures the build draws). Read-only bytes that live as long
// as the process.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace ezu::ui {

struct EmbeddedFile {
    std::string_view name;
    std::span<const uint8_t> bytes;
};

// The fonts named in resources/fonts.txt, by their first column.
std::span<const EmbeddedFile> embedded_fonts();
// The built-in pictures, by texture name ("ezu-asset-logo", "official-badge",
// "default-background").
std::span<const EmbeddedFile> embedded_pictures();

// The bytes of the named file, or empty when there is none.
inline std::span<const uint8_t> find_embedded(std::span<const EmbeddedFile> files,
                                              std::string_view name) {
    for (const EmbeddedFile& f : files)
        if (f.name == name) return f.bytes;
    return {};
}

} // namespace ezu::ui
