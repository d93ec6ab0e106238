// The release check: asks the catalogue of a channel whether a newer build
// exists, fetches it (as a bsdiff delta against the running build when the
// catalogue offers one, else whole), proves it by SHA-256 and Ed25519, and
// stages it in the bin folder for the next start. It never touches the
// running process and never writes config.json: a change of the last
// channel is handed to the owner of the configuration as an event.
//
// Sizes come from the catalogue and cap everything: a body longer than its
// entry's size is refused while it is read, and a delta may not make a file
// larger than its release.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "backend/http.h"
#include "core/result.h"
#include "model/release.h"
#include "updater/update_events.h"

namespace ezu::updater {

// Where the updater works: the running build and its bin folder.
struct UpdaterSite {
    std::filesystem::path exe;
    std::filesystem::path bin;
    std::string running_version;
    // 64 hex digits of the Ed25519 key releases are signed with.
    std::string pubkey_hex;
    // Where shortcuts that may pin a build live (see shortcuts.h).
    std::vector<std::filesystem::path> shortcut_dirs;
};

// The site of this process: its executable, its bin folder, this build's
// version and the built-in updater key. An error unless the bin folder
// holds the host program: a build run from anywhere else (a build tree, a
// test) is not an installed launcher and never updates itself.
Result<UpdaterSite> locate_site();

// The channel to check, as the configuration holds it.
struct ChannelChoice {
    std::string channel;
    std::optional<std::string> last_channel;
};

using EventSink = std::function<void(UpdaterEvent)>;

// Checks the entry's bytes (see verify.h) with the site's key.
Result<void> verify_release(std::string_view bytes, const ReleaseEntry& entry,
                            std::string_view pubkey_hex);

// "{} B", "{:.1} KB", "{:.1} MB".
std::string format_size(uint64_t bytes);

// GET of a release or patch file with progress events; a body (or a
// Content-Length) larger than `cap` is refused with "body larger than {}".
Result<std::string> download_with_progress(const http::Client& client, std::string_view base,
                                           std::string_view url, uint64_t cap,
                                           const EventSink& sink, std::stop_token stop = {});

// The verified bytes of the entry's build: by its delta from the running
// version when there is one (falling back to the whole file on any failure
// of the delta), else whole.
Result<std::string> download_release(const http::Client& client, std::string_view base,
                                     const UpdaterSite& site, const ReleaseEntry& entry,
                                     const EventSink& sink, std::stop_token stop = {});

// The whole check under the bin folder's lock, over the updater family's
// client: true when a build is staged (newly or already), false when there
// is nothing to do.
Result<bool> check_and_stage(const http::Client& client, const UpdaterSite& site,
                             std::string_view base_url, const ChannelChoice& channel,
                             const EventSink& sink, std::stop_token stop = {});

} // namespace ezu::updater
