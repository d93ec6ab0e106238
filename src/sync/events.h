// What a sync reports: events to the application object (status lines,
// start, progress, the verified manifest or the failure) and lines in the
// pack folder's "launcher.log". Sending and logging never fail the caller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/channel.h"
#include "model/sync_progress.h"
#include "sync/hash_ahead.h"
#include "sync/manifest.h"
#include "sync/verify.h"

namespace ezu {

namespace sync_event {
struct Status {
    std::string text;
};
struct Started {
    uint64_t files = 0;
    uint64_t total_bytes = 0;
};
struct Progress {
    SyncProgress progress;
};
struct Done {
    std::unique_ptr<Manifest> manifest;
    // The pack files this run hashed, for the verification that follows.
    ConfirmedFiles confirmed;
    // The pass over the files the pack's previous manifest named, still
    // running, for the verification to take over (see verify_synced_pack).
    std::shared_ptr<HashAhead> ahead;
};
// The error keeps its kind across the channel: a cancel is Cancelled and
// its text is "отменено" alone.
struct Failed {
    Error error;
};
} // namespace sync_event

using SyncEvent = std::variant<sync_event::Status, sync_event::Started, sync_event::Progress,
                               sync_event::Done, sync_event::Failed>;
using SyncSender = Sender<SyncEvent>;

// Sends a status line; a receiver that is gone is no error.
void send_status(const SyncSender& tx, std::string text);

// Appends "[{ms since 1970}] {message}" to "launcher.log" in the pack folder,
// creating the folder when needed. Each line is written out (one write)
// before the call returns, so a kill keeps every line logged before it;
// flush_launcher_log stays for callers that want to say so.
void launcher_log(const std::filesystem::path& pack_dir, std::string_view message);
void flush_launcher_log();

// Byte counts in steps of 1024 with one decimal: "1023 B", "1.0 KB", "12.5 MB".
std::string format_size(uint64_t bytes);

} // namespace ezu
