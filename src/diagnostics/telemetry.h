// The process-wide telemetry state that a started game reports to: the
// session folder that receives event lines and the copy of the game's log,
// the running game's process id, and the queue of recent game log lines. The
// state is absent until telemetry has started; everything here then does
// nothing, and no telemetry failure ever reaches a caller.
#pragma once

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

#include "core/game_telemetry.h"

namespace ezu {

inline constexpr size_t kRecentGameLinesMax = 5000;

struct TelemetryState {
    // Guards every field, and the files written into the folder.
    std::mutex mutex;
    std::filesystem::path folder;
    std::optional<int32_t> game_pid;
    std::string upload_token;
    // (Unix seconds, line), oldest first, at most kRecentGameLinesMax.
    std::deque<std::pair<int64_t, std::string>> recent_game_lines;
};

// The published state, or null while telemetry has not started.
std::shared_ptr<TelemetryState> telemetry_current();
// Publishes (or, with null, withdraws) the process-wide state.
void telemetry_publish(std::shared_ptr<TelemetryState> state);

// Appends {"ts":..,"category":..,"level":..,"msg":..} and a line end to
// "events.jsonl" in the state's folder. Failures are dropped.
void telemetry_event(TelemetryState& state, std::string_view category, std::string_view level,
                     std::string_view message);

// Records the running game's process id.
void telemetry_game_started(TelemetryState& state, int32_t pid);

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
