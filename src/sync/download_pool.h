// The download run of one sync: links what the pool already holds, then
// twelve workers fetch the rest (small files in batches of 200, large files
// one by one) while the calling thread sends progress every 150 ms. The run
// succeeds only when every file of the manifest is in place; a stop ends it
// as cancelled, downloads under way included.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "backend/http.h"
#include "core/clock.h"
#include "core/result.h"
#include "sync/events.h"
#include "sync/manifest.h"
#include "sync/verify.h"

namespace ezu {

inline constexpr uint64_t kSmallFileMax = 262144;
inline constexpr size_t kBatchChunk = 200;
inline constexpr int kDownloadWorkers = 12;

struct DownloadRun {
    std::string backend_base;
    std::string instance_id;
    std::filesystem::path data_dir;
    std::filesystem::path pack_dir;
    const Manifest* manifest = nullptr;
    SyncSender events;
    std::stop_token stop{};
    // Tests shorten these.
    http::ClientSettings client_settings = http::family::pack_download();
    Clock* clock = &system_clock();
    std::chrono::milliseconds first_retry_pause{200};
    std::chrono::milliseconds report_every{150};
};

// On success, the files the run confirmed by hash (see ConfirmedFiles).
Result<ConfirmedFiles> download_all_blocking(const DownloadRun& run);

struct DownloadSplit {
    std::vector<std::vector<size_t>> chunks; // small files, 200 a chunk, manifest order
    std::vector<size_t> large;
};
// Files whose `settled` mark is set (when given) are left out.
DownloadSplit split_for_download(const std::vector<ManifestFile>& files,
                                 const std::vector<char>* settled = nullptr);

struct SpeedSample {
    std::chrono::steady_clock::time_point at;
    uint64_t received = 0;
};
// Drops samples older than 6 s, then appends.
void push_speed_sample(std::vector<SpeedSample>& samples, std::chrono::steady_clock::time_point now,
                       uint64_t received);
// Bytes per second over the last 3 s; 0 for a span under 0.5 s or no growth.
uint64_t speed_from_samples(const std::vector<SpeedSample>& samples,
                            std::chrono::steady_clock::time_point now);
// Seconds left at that speed, at most a day; 0 when nothing is left or no speed.
uint64_t eta_seconds(uint64_t bytes_total, uint64_t bytes_done, uint64_t speed);

} // namespace ezu
