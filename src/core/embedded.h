// Files built into the program at build time (resources/embed_files.cmake
// writes their tables). Read-only bytes that live as long as the process.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace ezu {

struct EmbeddedFile {
    std::string_view name;
    std::span<const uint8_t> bytes;
};

// The bytes of the named file, or empty when there is none.
inline std::span<const uint8_t> find_embedded(std::span<const EmbeddedFile> files,
                                              std::string_view name) {
    for (const EmbeddedFile& f : files)
        if (f.name == name) return f.bytes;
    return {};
}

} // namespace ezu
