// The steps of construction that stand on their own: the move of the
// legacy single-instance layout, the start-up race between the service's
// origins, and the clean-up of temporary files a killed launcher left in
// the pack pool. Each logs what it did and never fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "backend/http.h"
#include "core/clock.h"

namespace ezu::app {

// Moves "pack" and "profile" of the data folder `data` into
// "instances/main" when they are folders there and not yet in "main";
// "migrated legacy {} -> {}" or "WARN: legacy migration {} -> {} failed: {}".
// "instances" and "main" are made real folders first (a link in place of
// one is replaced); when they cannot be, nothing moves ("WARN: {}").
void move_legacy_layout(const std::filesystem::path& data);

struct RaceOutcome {
    std::string picked;
    uint64_t latency_ms = 0;
    // A candidate answered; false when `picked` is only the fallback.
    bool answered = false;
};

// Probes every candidate at once over `client` and takes the first that
// answers, waiting at most `wait` (or until `stop`); the first candidate
// (latency 0, not answered) when none answers in time or all have failed.
// Logs "[endpoint-race] picked {} (latency {}ms)" for a winner only, and
// "[endpoint-race] no endpoint answered; using {}" for the fallback.
// Blocks the caller.
RaceOutcome race_endpoints(const http::Client& client, const std::vector<std::string>& candidates,
                           std::chrono::milliseconds wait, std::stop_token stop = {});

// The agent's authentication URL for a service origin: trailing "/"
// removed, "/yggdrasil" added.
std::string auth_url_for(std::string_view origin);

// Removes the pool's temporary files ("tmp-…", "….copytmp") in the pool
// folder and the folders right below it whose last write is more than an
// hour before `now`; a failed removal is logged "[ezu-pool] gc_orphan_tmps:
// rm {} failed: {}".
void gc_orphan_tmps(const std::filesystem::path& pool, std::chrono::system_clock::time_point now);

} // namespace ezu::app
