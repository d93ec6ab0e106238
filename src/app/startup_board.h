// The start-up board: the steps the small start-up pill shows while the
// start-up checks, the update check, the session restore and the first list
// fetch run, and the switch to the full window once every step has finished,
// and at least 1.5 s have passed.
//
// The checks report over a stream of `StartupStep` (updater/startup_checks);
// the other steps are read off the work they follow. A stream that closes
// before its steps finished counts those steps as skipped, so the board
// never hangs on a checks thread that died. No check fails the start (a
// problem ends as a skipped step with its reason), so the board always
// reaches the full window.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/channel.h"
#include "core/clock.h"
#include "updater/startup_checks.h"

namespace ezu::app {

class LauncherApp;

namespace step {
struct Pending {};
struct Running {};
struct Done {
    std::optional<std::string> text;
};
struct Skipped {
    std::string text;
};
} // namespace step
using StepState = std::variant<step::Pending, step::Running, step::Done, step::Skipped>;

bool step_finished(const StepState& state);

// Step indices, as the checks number them; step 1, the check of the
// launcher's own executable, ends with the update check.
inline constexpr uint8_t kStepConnect = 0;
inline constexpr uint8_t kStepSelfCheck = 1;
inline constexpr uint8_t kStepEnvironment = 2;
inline constexpr uint8_t kStepFingerprint = 3;
inline constexpr uint8_t kStepJava = 4;
inline constexpr uint8_t kStepUpdates = 5;
inline constexpr uint8_t kStepSession = 6;
inline constexpr uint8_t kStepInstances = 7;

// The label and the status line while running; empty for an unknown step.
std::string_view step_label(uint8_t step);
std::string_view step_running_line(uint8_t step);

struct StartupBoard {
    std::map<uint8_t, StepState> steps;
    std::vector<uint8_t> step_order{kStepConnect,     kStepUpdates,     kStepSelfCheck,
                                    kStepEnvironment, kStepFingerprint, kStepJava,
                                    kStepSession,     kStepInstances};
    std::string board_status = "Запуск…";
    std::chrono::steady_clock::time_point started_at{};
    // The window has switched to the full layout.
    bool opaque = false;
    std::optional<Receiver<StartupStep>> startup_rx;
};

StepState step_state_of(const StartupBoard& board, uint8_t step);

// The pill's progress: the share of the steps of `step_order` that are
// done or skipped, 0..1.
float board_progress(const StartupBoard& board);

// The minimum time the pill is shown.
inline constexpr std::chrono::milliseconds kBoardMinimum{1500};

// The window's outer position that centres an inner size on a monitor; on
// an unknown monitor, centred on 1920 x 1080. Never negative.
struct ScreenPoint {
    int x = 0;
    int y = 0;
    bool operator==(const ScreenPoint&) const = default;
};
ScreenPoint centred_on(std::optional<std::pair<int, int>> monitor, int width, int height);

// The last section of the state update while the pill is shown.
void update_startup_board(LauncherApp& app);

} // namespace ezu::app
