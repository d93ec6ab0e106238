// Java runtimes: the three rows the launcher installs under the data folder,
// the rule that picks one for a pack, the lookup of its java executable, and
// the download-check-unpack step. A runtime counts as installed only once it
// was completely unpacked (it is unpacked aside and renamed into place), and
// one install of a runtime runs at a time across threads and processes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "backend/http.h"
#include "core/result.h"

namespace ezu {

struct RuntimeSpec {
    std::string_view dir; // relative to the data folder
    std::string_view zip_name;
    std::string_view zip_path; // backend paths
    std::string_view sha_path;
    uint32_t size_mb = 0;
    uint8_t java_major = 0;
    bool full = false;
    bool operator==(const RuntimeSpec&) const = default;
};

inline constexpr RuntimeSpec RUNTIME_JAVA17{"runtime/linux-x64-java17",
                                            "jre-17-linux-x64.zip",
                                            "/api/launcher/runtime/linux-x64-java17.zip",
                                            "/api/launcher/runtime/linux-x64-java17.sha256",
                                            44,
                                            17,
                                            false};
inline constexpr RuntimeSpec RUNTIME_JAVA21_H1{"runtime/linux-x64-h1",
                                               "jre-21h-linux-x64.zip",
                                               "/api/launcher/runtime/linux-x64-h1.zip",
                                               "/api/launcher/runtime/linux-x64-h1.sha256",
                                               62,
                                               21,
                                               false};
inline constexpr RuntimeSpec RUNTIME_JAVA21_FULL{"runtime/linux-x64",
                                                 "jre-21-linux-x64.zip",
                                                 "/api/launcher/runtime/linux-x64.zip",
                                                 "/api/launcher/runtime/linux-x64.sha256",
                                                 50,
                                                 21,
                                                 true};

// Java 17 up to Minecraft 1.20.4, Java 21 from 1.20.5 on or when the pack
// asks for 21 or more; an unreadable version takes Java 21.
RuntimeSpec choose_runtime(std::optional<uint8_t> java_major, std::string_view mc_version);

// bin/java inside a sub-folder of the row's folder (EZU_JRE_DIR stands in for
// the full Java 21 row), or none.
std::optional<std::filesystem::path> java_exe_path(const std::filesystem::path& data_dir,
                                                   const RuntimeSpec& spec);

// Bounds well above any real runtime (they are 40 to 60 MB packed, about
// 200 MB unpacked): a service that sends an endless archive, or an archive
// that unpacks without end, is refused before it fills the disk.
inline constexpr uint64_t kRuntimeArchiveCap = uint64_t{512} << 20;
inline constexpr uint64_t kRuntimeUnpackedCap = uint64_t{1} << 30;
// A whole JDK holds about 500 to 1,000 entries (folders included), a JRE
// fewer; twenty times the largest leaves room for any vendor's runtime,
// while an archive of empty files (a million fit into 87 MB, nearly six
// million into kRuntimeArchiveCap) makes no more than this many files.
inline constexpr uint64_t kRuntimeMaxEntries = 20'000;
// What the unpacking makes, folders (those an entry's name implies
// included) and files together. A whole JDK makes about 500 (some 90
// folders and 400 files; a JRE fewer), so forty times that is room for any
// vendor's layout; without it, entries of many levels each would make a
// folder per level, a million of them from a few megabytes.
inline constexpr uint64_t kRuntimeMaxMade = 20'000;
// Levels in one entry's name, its top folder included. A JDK's deepest
// entry is six ("jdk-21/conf/security/policy/limited/x.policy"), a bundle
// wrapped in two more folders eight: thirty-two leaves room for any.
inline constexpr uint64_t kRuntimeMaxDepth = 32;

struct RuntimeInstall {
    std::string backend_url;
    std::filesystem::path data_dir;
    RuntimeSpec row;
    std::stop_token stop{};
    http::ClientSettings client_settings = http::family::runtime_archive();
    // The pause after the first failed attempt, doubled after each further one.
    std::chrono::milliseconds first_pause{200};
    // Beyond these the install fails (errno ELIBBAD, a damaged Java
    // download) and leaves nothing behind; tests lower them.
    uint64_t max_archive_bytes = kRuntimeArchiveCap;
    uint64_t max_unpacked_bytes = kRuntimeUnpackedCap;
    uint64_t max_entries = kRuntimeMaxEntries;
    uint64_t max_made = kRuntimeMaxMade;
    uint64_t max_depth = kRuntimeMaxDepth;
};

// Makes the runtime present and returns its java executable. An archive
// refused for what it is fails with errno ELIBBAD, leaves nothing of
// itself, and is remembered by its digest beside the row's folder
// ("{row}.refused"): later calls refuse the same archive after asking for
// its digest alone, and take the next one the service publishes. Only what
// the archive's own bytes show is remembered: a whole download whose digest
// never matched, or an archive whose digest matched and that is damaged,
// holds no java, or unpacks beyond a bound. An answer beyond its bound
// fails the same way (its bytes never matched the digest) and is asked
// again at the next call; a local failure (the disk, a file that cannot be
// opened) fails with the system's errno and is asked again too.
Result<std::filesystem::path> ensure_runtime(const RuntimeInstall& req,
                                             const std::function<void(std::string)>& status);

// The download's progress: "Java 17: 21.2 МБ / 44.0 МБ (5.0 МБ/с)", or
// without " / total" when the answer gave no length (total 0).
std::string runtime_progress_text(uint8_t java_major, uint64_t got, uint64_t total,
                                  uint64_t per_second);

// Where the refusal of a row's archive is remembered; the full reinstall
// removes it with the runtime.
std::filesystem::path runtime_refusal_path(const std::filesystem::path& data_dir,
                                           const RuntimeSpec& spec);

struct UnpackBounds {
    uint64_t max_unpacked = kRuntimeUnpackedCap;
    uint64_t max_entries = kRuntimeMaxEntries;
    uint64_t max_made = kRuntimeMaxMade;
    uint64_t max_depth = kRuntimeMaxDepth;
};

// Unpacks a ZIP archive into dest, skipping entries whose names would leave
// it, and keeping the permission bits the archive records. Fails (errno
// ELIBBAD) once more than `max_unpacked` bytes would be written, more than
// `max_entries` entries are met, whatever each is, more than `max_made`
// folders and files would be made, or an entry's name is more than
// `max_depth` levels deep; a damaged archive fails the same way. A local
// failure (the archive cannot be opened or read from the disk, a folder or
// file cannot be made) keeps the system's errno. What was written stays for
// the caller to remove.
Result<void> extract_runtime_zip(const std::filesystem::path& archive,
                                 const std::filesystem::path& dest, UnpackBounds bounds = {});

} // namespace ezu
