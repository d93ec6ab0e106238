/*
 * Holds one process-wide telemetry state and appends events to a file in that state's folder, one
 * JSON object per line. The slot's mutex guards only the shared pointer, while file writes take
 * the state's own mutex.
 */
#include "updater/telemetry.h"

#include <chrono>
#include <fstream>

#include "json/writer.h"

namespace ezu {

namespace {

std::mutex g_slot_mutex;
std::shared_ptr<TelemetryState> g_slot;

} // namespace

std::shared_ptr<TelemetryState> telemetry_current() {
    std::lock_guard lock(g_slot_mutex);
    // The copy makes the caller an owner, so a state replaced later stays alive while it is held.
    return g_slot;
}

void telemetry_publish(std::shared_ptr<TelemetryState> state) {
    std::lock_guard lock(g_slot_mutex);
    g_slot = std::move(state);
}

void telemetry_event(TelemetryState& state, std::string_view category, std::string_view level,
                     std::string_view message) {
    const int64_t ts = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    json::Document doc;
    doc["ts"] = ts;
    doc["category"] = std::string(category);
    doc["level"] = std::string(level);
    doc["msg"] = std::string(message);
    auto line = json::write_compact(doc);
    if (!line) return; // text that is not UTF-8 is not written
    // Taken once the line is built, so the lock spans only the append.
    std::lock_guard lock(state.mutex);
    std::ofstream out(state.folder / "events.jsonl", std::ios::binary | std::ios::app);
    out << *line << '\n';
}

void push_recent_game_line(TelemetryState& state, int64_t unix_seconds, std::string line) {
    // Dropping the oldest first keeps a full list at its limit.
    if (state.recent_game_lines.size() >= kRecentGameLinesMax) state.recent_game_lines.pop_front();
    state.recent_game_lines.emplace_back(unix_seconds, std::move(line));
}

} // namespace ezu
