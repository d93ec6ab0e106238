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
#include "app/view/window.h"
#include "core/clock.h"
#include "core/job_slot.h"
#include "diagnostics/startup_checks.h"

namespace ezu::app {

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
    // Shown again (tray, a second copy, the game's end), as the full
    // window: the compact mode ends.
    void show(AppCore& core);
    // The game is ready: the window makes room for it.
    void step_aside(AppCore& core);

    // The overlay's hide button, and every odd count of hot-key presses:
    // the panel on or off (off hides the window itself); nothing unless the
    // overlay mode is on.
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
    StreamSlot<StartupStep> checks_;
    StartupChecks pending_checks_;
    std::optional<std::pair<float, float>> overlay_saved_size_;
    // Hot-key presses handed in since the last frame.
    uint32_t hotkey_presses_ = 0;
    // When each step was first seen finished, after the board was made: the
    // start's log tells what the full window waited for.
    std::map<uint8_t, std::chrono::milliseconds> finished_after_;
};

} // namespace ezu::app
