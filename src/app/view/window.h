// What pages read of the window's state: the page shown, the dialogs that
// are open, the in-game overlay, and the start-up board with its steps.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/view/page.h"

namespace ezu::app {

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
    // Set from the start-up checks' fingerprint message.
    std::string device_fingerprint;
};

StepState step_state_of(const StartupBoard& board, uint8_t step);

// The pill's progress: the share of the steps of `step_order` that are
// done or skipped, 0..1.
float board_progress(const StartupBoard& board);

// The minimum time the pill is shown.
inline constexpr std::chrono::milliseconds kBoardMinimum{1500};
// The full window is never made smaller than this: below it the sidebar,
// the page and its side panel would overlap. The server page's narrow
// layout starts at this width.
inline constexpr int kFullWindowMinWidth = 760;
inline constexpr int kFullWindowMinHeight = 540;

// The window's outer position that centres an inner size on a monitor; on
// an unknown monitor, centred on 1920 x 1080. Never negative.
struct ScreenPoint {
    int x = 0;
    int y = 0;
    bool operator==(const ScreenPoint&) const = default;
};
ScreenPoint centred_on(std::optional<std::pair<int, int>> monitor, int width, int height);
// The compact in-game window's outer position: near the top right corner
// of the monitor, (width - 404, 60); (1516, 60) on an unknown one.
ScreenPoint compact_corner(std::optional<std::pair<int, int>> monitor);

// The compact in-game window's inner size.
inline constexpr int kCompactWidth = 380;
inline constexpr int kCompactHeight = 520;

struct WindowView {
    Page page = Page::Startup;
    bool window_visible = true;
    // Quit was asked for (tray menu, ban screen): the window loop ends
    // after this frame.
    bool quit_requested = false;
    bool reinstall_confirm_open = false;
    bool logout_confirm_open = false;
    // The in-game overlay: the mode is on while a game runs and the hot key
    // has been used; the panel is the small window it shows.
    bool overlay_mode = false;
    bool overlay_panel = false;
};

} // namespace ezu::app
