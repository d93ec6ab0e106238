// Single-file downloads: one pack file by plain GET, from the CDN when the
// manifest names one and from the backend otherwise, resuming a partial
// temporary file with Range, hashing while it streams, and placed through
// the pool. An answer that cannot continue the temporary (416, a 206 with
// another start or total, anything but a matching 206 or a 200) drops it
// and the attempt starts again from 0. Up to six attempts with a doubling
// pause, at least as long as a busy answer's Retry-After (capped) and cut
// short by a stop; after two CDN failures the file comes from the backend.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "backend/http.h"
#include "core/clock.h"
#include "core/result.h"
#include "sync/manifest.h"
#include "sync/verify.h"

namespace ezu {

struct SingleFileJob {
    const http::Client* client = nullptr;
    std::string backend_base; // without trailing "/"
    std::string instance_id;
    std::string cdn_base; // empty: no CDN
    std::string cdn_prefix;
    std::filesystem::path data_dir;
    std::filesystem::path pack_dir;
    // Ends the download between pieces of its body, and its pauses.
    std::stop_token stop{};
    std::atomic<uint64_t>* received_bytes = nullptr;
    // Bytes written of files still arriving, for the progress shown while a
    // large file streams; what an attempt added is taken back when it ends.
    std::atomic<uint64_t>* partial_bytes = nullptr;
    Clock* clock = nullptr; // for the pauses between attempts
    std::chrono::milliseconds first_pause{200};
};

inline constexpr int kDownloadAttempts = 6;
// The longest wait a Retry-After of a busy answer (429, 503) gets.
inline constexpr std::chrono::seconds kRetryAfterCap{30};

// The state in which the file at its destination was confirmed by hash, when
// it can be told (see pool_linked_state).
Result<std::optional<PackFileState>> download_single_file(const SingleFileJob& job,
                                                          const ManifestFile& file);

// Each "/"-separated piece percent-encoded byte by byte (unreserved ASCII
// kept, upper-case hex): "mods/My Mod+1.jar" -> "mods/My%20Mod%2B1.jar".
std::string encode_url_path(std::string_view path);

// Lower-case hex SHA-256 of a file, read in 64 KiB pieces.
Result<std::string> sha256_file(const std::filesystem::path& path);

// The temporary beside a destination, one per destination: "x.jar" ->
// "x.jar.tmp", "LICENSE" -> "LICENSE.tmp", "LICENSE.part" ->
// "LICENSE.part.tmp".
std::filesystem::path download_temp_path(const std::filesystem::path& dest);

// The pause after attempt n (1-based): first_pause doubled n - 1 times.
std::chrono::milliseconds retry_pause(std::chrono::milliseconds first_pause, int attempt);

// The start of a Content-Range value ("bytes 40-99/100" -> 40), or none.
std::optional<uint64_t> content_range_start(std::string_view value);
// The total of a Content-Range value ("bytes 40-99/100" -> 100); none when
// the value is malformed or the total is unknown ("*").
std::optional<uint64_t> content_range_total(std::string_view value);

} // namespace ezu
