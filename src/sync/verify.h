// The check of a pack folder against its verified manifest before the game
// starts: every listed file present, of its size and SHA-256. Only reads,
// except that a wrong file's modification time is set to now, which takes
// away the pool's mark of verified content (see pool_seal_entry).
// A sync that has just hashed a file hands over the file's state at that
// moment; a file still in that state is not read a second time. The check
// blocks its caller (the application runs it as a job) and ends early when
// its stop token asks: a stopped check says nothing about the pack.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/result.h"
#include "sync/manifest.h"

namespace ezu {

struct FileMismatch {
    std::string path;     // as the manifest lists it
    std::string expected; // sha256, or "{sha256} ({size}B)" on a size mismatch
    std::string
        got; // "<invalid-path:..>", "<missing>", "<read-error>", "<size-mismatch:NB>" or a digest
    bool operator==(const FileMismatch&) const = default;
};

// Which file a path held and whether it was written since: a rename, a new
// copy or a write shows in one of these. The change time counts too (see
// FileStamp): a write whose modification time was set back afterwards
// still moves it.
struct PackFileState {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t mtime_ns = 0;
    int64_t ctime_ns = 0;
    bool operator==(const PackFileState&) const = default;
};

// A pack file whose bytes hashed to sha256 while it was in `state`.
struct ConfirmedFile {
    std::string sha256;
    PackFileState state;
};
// By the path as the manifest lists it.
using ConfirmedFiles = std::unordered_map<std::string, ConfirmedFile>;

// The state of the entry itself (lstat); none unless it is a regular file.
std::optional<PackFileState> pack_file_state(const std::filesystem::path& path);

struct HashedFile {
    uint64_t size = 0;
    std::string sha256; // lower-case hex
    // The file's state while it was read; none when it changed meanwhile.
    std::optional<PackFileState> state;
};
// Hashes a file as it reads it: the pack can hold files far larger than
// memory should take at once. A stop ends the read ("cancelled").
Result<HashedFile> hash_pack_file(const std::filesystem::path& path, std::stop_token stop = {});

// The mismatches of the pack, empty when it is intact, or "отменено" (kind
// Cancelled) when a stop came before every file was checked. `workers` 0
// means the machine's logical processors (at most 8); packs under 64 files
// are checked on the calling thread. A file `confirmed` holds with the
// manifest's digest and whose state is still the confirmed one is taken as
// checked. The list comes in manifest order, or with several workers as a
// split by stride gives it (worker k's files k, k + workers, ... in turn,
// worker 0's first).
// `checked` (one element per file, when given) marks files already found
// intact by pack_file_unchanged during this verification: not looked at again.
Result<std::vector<FileMismatch>> verify_pack(const std::vector<ManifestFile>& files,
                                              const std::filesystem::path& pack_dir,
                                              const ConfirmedFiles& confirmed = {},
                                              std::stop_token stop = {}, unsigned workers = 0,
                                              const std::vector<char>* checked = nullptr);
// Whether `confirmed` holds the file with the manifest's digest and size and
// the file at its path is still in the confirmed state.
bool pack_file_unchanged(const std::filesystem::path& pack_dir, const ManifestFile& file,
                         const ConfirmedFiles& confirmed);
std::optional<FileMismatch> verify_pack_file(const std::filesystem::path& pack_dir,
                                             const ManifestFile& file,
                                             const ConfirmedFiles& confirmed = {},
                                             std::stop_token stop = {});
// Workers for a pass: logical processors, at most 8; 4 when unknown.
unsigned verify_worker_count(unsigned logical_processors);

} // namespace ezu
