// One whole sync of the instance "main" on a thread of its own, as the
// play road runs it, with short retry pauses: what it ended with.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/channel.h"
#include "sync/events.h"
#include "sync/sync.h"

namespace ezu::testing_support {

struct SyncOutcome {
    // Set when the sync ended with its manifest.
    std::unique_ptr<Manifest> manifest;
    std::optional<Error> error;
    std::string error_text() const { return error ? error->to_string() : ""; }
};

inline SyncOutcome sync_once(const std::string& base, const std::filesystem::path& pack,
                             const std::filesystem::path& data,
                             std::chrono::milliseconds download_timeout) {
    using namespace std::chrono_literals;
    auto [tx, rx] = make_channel<SyncEvent>();
    SyncJob job{.events = std::move(tx),
                .backend_url = base,
                .instance_id = "main",
                .pack_dir = pack,
                .data_dir = data,
                .manifest_retry_base = 10ms,
                .download_retry_base = 5ms,
                .download_timeout = download_timeout};
    std::thread t(sync_instance, std::move(job));
    SyncOutcome out;
    for (;;) {
        auto got = rx.recv_for(200ms);
        if (std::holds_alternative<ChannelClosed>(got)) break;
        if (auto* ev = std::get_if<SyncEvent>(&got)) {
            if (auto* d = std::get_if<sync_event::Done>(ev)) out.manifest = std::move(d->manifest);
            if (auto* f = std::get_if<sync_event::Failed>(ev)) out.error = f->error;
        }
    }
    t.join();
    return out;
}

} // namespace ezu::testing_support
