// The version a build carries inside its own file. The release signature
// covers the file's bytes, and so this version too: a signed old build
// published under a newer version's name is known for what it is, by the
// updater before it stages it and by the host before it starts it.
//
// The mark is 16 magic bytes, the version (a safe version text, see
// bin_dir.h) and a NUL. The magic is kept here masked, so that the one place
// it appears unmasked in a build is the build's own mark.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ezu::updater {

inline constexpr size_t kVersionMarkMagicSize = 16;
inline constexpr char kVersionMarkMask = 0x5a;
inline constexpr std::array<unsigned char, kVersionMarkMagicSize> kVersionMarkMaskedMagic = {
    0x1f, 0x00, 0x0f, 0x74, 0x19, 0x1b, 0x08, 0x08, 0x13, 0x1f, 0x1e, 0x74, 0x0c, 0x1f, 0x08, 0x67};

// The mark of `version` as it is placed in a build; N is the version's length.
template <size_t N>
consteval std::array<char, kVersionMarkMagicSize + N + 1> version_mark(std::string_view version) {
    std::array<char, kVersionMarkMagicSize + N + 1> mark{};
    for (size_t i = 0; i < kVersionMarkMagicSize; ++i)
        mark[i] = static_cast<char>(kVersionMarkMaskedMagic[i] ^ kVersionMarkMask);
    for (size_t i = 0; i < N; ++i)
        mark[kVersionMarkMagicSize + i] = version[i];
    return mark;
}

// The same mark made at run time (for builds assembled by hand).
std::string version_mark_bytes(std::string_view version);

// The version the build's bytes carry. Errors: "build carries no version",
// "build carries more than one version", "build carries a broken version".
Result<std::string> carried_version(std::string_view bytes);

// An error unless the build carries exactly `version`:
// "build carries version {} where {} was expected".
Result<void> check_carried_version(std::string_view bytes, std::string_view version);

} // namespace ezu::updater
