// The process's telemetry session: a folder of its own under the data
// folder ("telemetry/{session id}") that receives a snapshot of the machine
// ("system.json"), a resource sample every few seconds ("metrics.jsonl"),
// event lines ("events.jsonl") and a masked copy of the game's log
// ("minecraft.log"), and the uploader that sends what is new in them.
//
// The state is absent until telemetry has started; everything here then does
// nothing, and no telemetry failure ever reaches a caller: folder creation,
// file writes and uploads fail silently.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/game_telemetry.h"
#include "json/writer.h"

namespace ezu {

inline constexpr size_t kRecentGameLinesMax = 5000;

// One resource sample (a line of "metrics.jsonl"). Usage in percent (100 =
// one logical processor for a process); memory in MiB. The game's figures
// are none while no game runs.
struct MetricSample {
    int64_t ts = 0;
    double cpu_total_pct = 0;
    uint64_t ram_free_mb = 0;
    uint64_t ram_used_mb = 0;
    double launcher_cpu_pct = 0;
    uint64_t launcher_ram_mb = 0;
    std::optional<double> mc_cpu_pct;
    std::optional<uint64_t> mc_ram_mb;
};

struct TelemetryState {
    // Guards every field, and the files written into the folder.
    std::mutex mutex;
    std::filesystem::path folder;
    std::string session_id;
    std::string backend_url;
    // "system.json" as a document (its keys in their order).
    json::Document system;
    std::vector<MetricSample> pending;
    std::optional<int32_t> game_pid;
    // Empty until a log-in; emptied again by a log-out or a ban.
    std::string upload_token;
    // (Unix seconds, line), oldest first, at most kRecentGameLinesMax.
    std::deque<std::pair<int64_t, std::string>> recent_game_lines;
};

// The published state, or null while telemetry has not started.
std::shared_ptr<TelemetryState> telemetry_current();
// Publishes (or, with null, withdraws) the process-wide state.
void telemetry_publish(std::shared_ptr<TelemetryState> state);

// "s" + 16 hex digits of the Unix milliseconds + "-" + 8 hex digits mixed
// from the nanoseconds: (low 32 bits) XOR (high 32 bits rotated left by
// 13). A time before 1970 counts as 0.
std::string telemetry_session_id(std::chrono::system_clock::time_point now);

// Appends {"ts":..,"category":..,"level":..,"msg":..} and a line end to
// "events.jsonl" in the state's folder. Failures are dropped.
void telemetry_event(TelemetryState& state, std::string_view category, std::string_view level,
                     std::string_view message);

// One sample as its line (without the line end); a usage that is not a
// finite number is written as null.
std::string metric_line(const MetricSample& sample);

// Moves the pending samples out and appends them to "metrics.jsonl".
void flush_metrics(TelemetryState& state);

// Records the running game's process id, and forgets it when that game
// ends (a later game's id stays).
void telemetry_game_started(TelemetryState& state, int32_t pid);
void telemetry_game_ended(TelemetryState& state, int32_t pid);

// Appends "[{unix seconds}] {line}" and a line end to "minecraft.log" in the
// state's folder and adds the line to the recent lines. Failures are dropped.
void telemetry_game_line(TelemetryState& state, int64_t unix_seconds, std::string line);

// A started game's reports, into the state published when the game starts
// (game_started gives false without one) and for as long as it stays
// published or in use: the process id, the events, and each log line with
// telemetry_game_line.
std::shared_ptr<GameTelemetry> game_telemetry();
// The same into `state`, which the caller was handed (the application's
// options) instead of the published one; reports stop once it is gone.
std::shared_ptr<GameTelemetry> game_telemetry(const std::shared_ptr<TelemetryState>& state);

// Adds a game line to the queue, dropping the oldest at the limit. The
// caller holds the state's mutex.
void push_recent_game_line(TelemetryState& state, int64_t unix_seconds, std::string line);

} // namespace ezu
