// Where a started game reports for telemetry: its process id, events, and
// a copy of each line of its log. The launch reports and the updater's
// telemetry keeps the reports; the port lives here so that neither of the
// two, which sit side by side, includes the other, and the application
// hands one to the other. Calls come from the launching thread and, for the
// log lines, from the copy's own thread; an implementation never lets a
// failure reach the launch.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ezu {

class GameTelemetry {
public:
    virtual ~GameTelemetry() = default;

    // The game runs as `pid`. False when telemetry is not running: then
    // nothing else is reported for this game.
    virtual bool game_started(int32_t pid) = 0;

    // The game `pid` has ended: its figures are no longer sampled.
    virtual void game_ended(int32_t /*pid*/) {}

    virtual void event(std::string_view category, std::string_view level,
                       std::string_view message) = 0;

    // False once telemetry has stopped; the log copy then ends.
    virtual bool running() = 0;

    // One non-empty line of the game's log, secrets already masked, at the
    // given Unix seconds. False once telemetry has stopped.
    virtual bool game_line(int64_t unix_seconds, std::string line) = 0;
};

} // namespace ezu
