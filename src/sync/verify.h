// The check of a pack folder against its verified manifest before the game
// starts: every listed file present, of its size and SHA-256. Only reads.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/channel.h"
#include "sync/manifest.h"

namespace ezu {

struct FileMismatch {
    std::string path;      // as the manifest lists it
    std::string expected;  // sha256, or "{sha256} ({size}B)" on a size mismatch
    std::string got;       // "<invalid-path:..>", "<missing>", "<read-error>", "<size-mismatch:NB>" or a digest
    bool operator==(const FileMismatch&) const = default;
};

struct VerifyJob {
    Sender<std::vector<FileMismatch>> results;
    std::filesystem::path pack_dir;
    Manifest manifest;
};

// Thread body: sends exactly one list (empty when the pack is intact).
void verify_pack(VerifyJob job);
// Starts verify_pack on the detached thread "ezu-pack-verify"; a thread that
// cannot start is an error for the caller, so nobody waits for a list that
// never comes.
Result<void> start_verify_pack(VerifyJob job);
// The same check without the thread and channel; `workers` 0 means the
// machine's logical processors (at most 8).
std::vector<FileMismatch> verify_pack_files(const std::vector<ManifestFile>& files,
                                            const std::filesystem::path& pack_dir,
                                            unsigned workers = 0);
std::vector<FileMismatch> verify_worker(const std::vector<ManifestFile>& files,
                                        const std::filesystem::path& pack_dir, size_t start,
                                        size_t stride);
std::optional<FileMismatch> verify_pack_file(const std::filesystem::path& pack_dir,
                                             const ManifestFile& file);
// Workers for a pass: logical processors, at most 8; 4 when unknown.
unsigned verify_worker_count(unsigned logical_processors);

}  // namespace ezu
