// Play on an unchanged pack is mostly one hash pass over every pack file.
// Those files are, as a rule, the ones the pack's last manifest named, so
// the pass need not wait for the new manifest: `HashAhead` hashes them on
// threads of its own from the moment a sync begins, while the sync fetches
// and checks the new manifest, the runtime, the links and the clean-up, and
// the verification then takes over the digests instead of reading the
// files again.
//
// What it found is never believed by itself. A digest counts for a file
// only when the new manifest names that file with that digest and size, and
// the file is, when the verification looks, still the one that was read:
// same file, size, modification and change time (see PackFileState); a
// file whose change time was too close to its read is left to the
// verification. The list of what to read ("manifest.json" in the pack
// folder, written by the sync that filled the pack) only says what to read:
// damaged or planted, it costs reading time, never a verdict. Files are
// opened beneath the pack folder without following links.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "core/job.h"
#include "core/result.h"
#include "core/worker.h"
#include "sync/manifest.h"
#include "sync/verify.h"

namespace ezu {

// Where the sync keeps the manifest the pack folder was last made equal to.
inline constexpr std::string_view kLastManifestName = "manifest.json";

// File systems stamp times from a clock that moves in ticks of a few
// milliseconds (a network file system's server may be off by more): a file
// changed shortly before its read may be changed again after it without any
// of its times moving. A file changed less than this before its read is
// left to the verification.
inline constexpr std::chrono::milliseconds kHashAheadSettled{2000};

// The manifest as the sync stores it: the service's record, on one line.
Result<std::string> last_manifest_text(const Manifest& m);
// The files of a stored manifest; other keys are skipped.
Result<std::vector<ManifestFile>> read_last_manifest_files(std::string_view text);
// Stores the manifest a sync has just made the pack folder equal to, unless
// the folder holds that text already.
Result<void> store_last_manifest(const std::filesystem::path& pack_dir, const Manifest& m);

// The pass runs on a thread that somebody waits for when the program ends:
// started through `jobs` (the job set of whoever started the sync), it is a
// job of that set, stopped and waited for with the set's other jobs; without
// a set, the handle owns the thread and joins it when the last copy goes.
class HashAhead {
public:
    // Starts the pass over the files that the stored manifest of `pack_dir`
    // lists, largest first, on `workers` threads (0: as the verification
    // would). With no stored manifest it hashes nothing and ends at once; so
    // does a pass whose set is gone or stopping.
    static std::shared_ptr<HashAhead> start(const std::filesystem::path& pack_dir,
                                            std::chrono::milliseconds settled = kHashAheadSettled,
                                            unsigned workers = 0, const JobStarter& jobs = {});
    // The same over a given list.
    static std::shared_ptr<HashAhead>
    start_over(const std::filesystem::path& pack_dir, std::vector<ManifestFile> previous,
               std::chrono::milliseconds settled = kHashAheadSettled, unsigned workers = 0,
               const JobStarter& jobs = {});

    HashAhead(const HashAhead&) = delete;
    HashAhead& operator=(const HashAhead&) = delete;
    // Asks the pass to stop; a thread of the handle's own is joined (it ends
    // within one read), one of a job set is the set's to wait for.
    ~HashAhead();

    // Once the new manifest is verified: files it does not name with the
    // same digest and size are not read any more (they will be replaced).
    void keep_only(const std::vector<ManifestFile>& current);

    // Waits for the pass to end, then adds to `confirmed` (by manifest path,
    // never replacing an entry already there) every file of `current` that
    // hashed to the digest `current` gives it, with the state it was read
    // in. "отменено" (kind Cancelled) when `stop` comes first. The number of
    // files added.
    Result<size_t> confirm(const std::vector<ManifestFile>& current, ConfirmedFiles& confirmed,
                           std::stop_token stop) const;
    // The same, taking over what the pass found while it still runs, and
    // calling `taken` with the index in `current` of each file added then.
    Result<size_t> confirm(const std::vector<ManifestFile>& current, ConfirmedFiles& confirmed,
                           std::stop_token stop,
                           const std::function<void(size_t index)>& taken) const;

    struct State;

private:
    HashAhead(std::shared_ptr<State> state, WorkerHandle thread);
    std::shared_ptr<State> state_;
    WorkerHandle thread_;
};

// What a sync hands its verification besides the manifest: the files the
// sync hashed itself, and the pass over the files of the previous manifest.
struct SyncedPack {
    ConfirmedFiles confirmed;
    std::shared_ptr<HashAhead> ahead;
};

// The verification of a pack a sync has just made: what the sync itself
// confirmed, and what the pass found that still holds, are not read again.
Result<std::vector<FileMismatch>> verify_synced_pack(const std::vector<ManifestFile>& files,
                                                     const std::filesystem::path& pack_dir,
                                                     SyncedPack synced, std::stop_token stop);

} // namespace ezu
