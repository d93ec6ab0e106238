// One sync of an instance's pack folder with its signed manifest: manifest,
// path checks, Java runtime, downloads, stale-file clean-up, then Done with
// the verified manifest. One sync works on a pack folder at a time. A stop
// ends it at the next step, downloads under way included, as Failed with
// "отменено" (kind Cancelled).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <unordered_set>

#include "core/file_lock.h"
#include "core/job.h"
#include "sync/events.h"
#include "sync/hash_ahead.h"

namespace ezu {

struct SyncJob {
    SyncSender events;
    std::string backend_url;
    std::string instance_id;
    std::filesystem::path pack_dir;
    std::filesystem::path data_dir;
    std::stop_token stop{};
    // Where the pass ahead starts (see HashAhead); none: on a thread of the
    // sync's own, joined when the pass's last holder lets it go.
    JobStarter jobs{};
    // Tests shorten these.
    std::chrono::milliseconds manifest_retry_base{1000};
    std::chrono::milliseconds download_retry_base{200};
    std::chrono::milliseconds connect_check_timeout{6000};
    std::chrono::milliseconds download_timeout{60000};
    std::chrono::milliseconds hash_ahead_settled = kHashAheadSettled;
};

// Job body: sends status lines, Started, progress and exactly one Done or
// Failed.
void sync_instance(SyncJob job);

// The lock a sync holds on its pack folder for its whole run: the core
// FileLock on "sync.lock" beside the pack folder, released when the object
// goes (or the process ends). Whoever else changes the pack folder as a
// whole, such as the removal after a cancelled play, takes it too, so that
// it never works on a folder a sync is writing to.
class PackSyncLock {
public:
    // Waits until the lock of `pack_dir` is held, looking every 100 ms
    // whether `stop` was requested ("отменено", kind Cancelled).
    Result<void> acquire(const std::filesystem::path& pack_dir, std::stop_token stop);
    // The same, for a caller whose reason to give up is no stop token.
    Result<void> acquire(const std::filesystem::path& pack_dir,
                         const std::function<bool()>& give_up);

    bool held() const { return lock_.held(); }

private:
    FileLock lock_;
};

// "sync.lock" in the folder that holds the pack folder.
std::filesystem::path pack_sync_lock_path(const std::filesystem::path& pack_dir);

// Removes below `dir` every file whose path relative to `root` is not in
// `keep` (files named "manifest.json" or "launcher.log" stay), and every
// folder left empty; never follows a link out of the folder.
void cleanup_stale_files(const std::filesystem::path& dir, const std::filesystem::path& root,
                         const std::unordered_set<std::string>& keep, uint64_t& removed);

} // namespace ezu
