// The window's own state: the page it shows, whether it is visible, the
// dialogs that are open, the in-game overlay, the quit request, and the
// start-up board.
//
// The start-up board: the steps the small start-up pill shows while the
// start-up checks, the update check, the session restore and the first list
// fetch run, and the switch to the full window once every step has finished,
// and at least 1.5 s have passed.
//
// The checks report over a stream of `StartupStep` (updater/startup_checks);
// the other steps are read off the work they follow (`BoardInputs`). A
// stream that closes before its steps finished counts those steps as
// skipped, so the board never hangs on a checks thread that died. No check
// fails the start (a problem ends as a skipped step with its reason), so
// the board always reaches the full window.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/core.h"
#include "app/page.h"
#include "core/channel.h"
#include "core/clock.h"
#include "diagnostics/startup_checks.h"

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

// What the board's steps after the checks follow.
struct BoardInputs {
    // The start-up update check still runs, and its status line.
    bool update_running = false;
    std::string_view update_status;
    // The stored token is being read, the service chosen, or the session
    // restored.
    bool session_busy = false;
    bool logged_in = false;
    bool instances_pending = false;
    const std::optional<std::string>* instances_error = nullptr;
    size_t instance_count = 0;
};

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

class WindowSlice {
public:
    const WindowView& view() const { return v_; }
    const StartupBoard& board() const { return board_; }

    // Construction: the board starts now; without checks there is no pill
    // to show (the command line, and tests of everything but the board), so
    // the window is full from the start.
    // The board starts at construction; its checks wait for the service the
    // endpoint race picks (`start_checks`), so that the probe asks that one.
    void start_board(AppCore& core, StartupChecks checks);
    void start_checks(AppCore& core, std::string service);

    void show_page(Page page) { v_.page = page; }
    void set_reinstall_confirm(bool open) { v_.reinstall_confirm_open = open; }
    void set_logout_confirm(bool open) { v_.logout_confirm_open = open; }
    void request_quit() { v_.quit_requested = true; }

    // The window's close button: to the tray, or the end of the window
    // loop without one.
    void close(AppCore& core);
    // Shown again (tray, a second copy, the game's end).
    void show(AppCore& core);
    // The game is ready: the window makes room for it.
    void step_aside(AppCore& core);

    // The overlay's hide button, and every odd count of hot-key presses:
    // the panel on or off; nothing unless the overlay mode is on.
    void toggle_overlay(AppCore& core);
    void set_overlay_mode(AppCore& core, bool on);
    void leave_overlay(AppCore& core);
    void hotkey_pressed() { ++hotkey_presses_; }
    // The state update's step for the hot key: a game running turns the
    // mode on.
    void drain_hotkey(AppCore& core, bool game_running);

    // The last section of the state update while the pill is shown; the
    // switch to the full window shows the home page with a session, else
    // the log-in.
    void update_board(AppCore& core, const BoardInputs& in);

private:
    void apply_step(StartupStep message);
    void drain_checks();

    WindowView v_;
    StartupBoard board_;
    std::optional<Receiver<StartupStep>> startup_rx_;
    StartupChecks pending_checks_;
    std::optional<std::pair<float, float>> overlay_saved_size_;
    // Hot-key presses handed in since the last frame.
    uint32_t hotkey_presses_ = 0;
    // When each step was first seen finished, after the board was made: the
    // start's log tells what the full window waited for.
    std::map<uint8_t, std::chrono::milliseconds> finished_after_;
};

} // namespace ezu::app
