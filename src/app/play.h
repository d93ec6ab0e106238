// The road of one Play press, as sections of the state update on the GUI
// thread: the start of play (access check, play-session heartbeat, pack
// sync), the sync's events, the check for foreign jars, the pack
// verification, the hand-over to the play pipeline, the running game (its
// poll, its log, its end and its stop) and the cancel of a play with the
// removal of its half-synced pack.
//
// A play belongs to the instance that was selected when Play was pressed
// (`play_instance`): the jar check, the verification, the launch, the
// repair and the crash report all use it, whatever is selected since.
// Nothing here blocks the frame: the sync, the jar scan, the verification
// and the play pipeline run as jobs held by the play's phase; a stopped
// game is asked to end, killed when it has not after a while, and polled
// until it is reaped.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "app/app.h"
#include "core/clock.h"
#include "core/wake.h"

namespace ezu::app {

void start_play(LauncherApp& app);
void cancel_play(LauncherApp& app);
void stop_game(LauncherApp& app);
// The play button: start, cancel, stop or play again, by the phase.
void press_play(LauncherApp& app);

// The play road's step of the state update: takes what the phase waits
// for and moves it on.
void update_play_road(LauncherApp& app);
void after_sync_done(LauncherApp& app, Manifest manifest, ConfirmedFiles confirmed = {});
void poll_stopping_game(LauncherApp& app);
void drain_game_log(LauncherApp& app, road::Running& running);

// Appends to `out` the pack-relative paths ("/"-separated) of the jar files
// below `folder` that `known` does not list.
void scan_jars(const std::filesystem::path& folder, const std::filesystem::path& pack_root,
               const std::set<std::string>& known, std::vector<std::string>& out);

// The removal of a cancelled play's pack folder.
struct RollbackJob {
    std::filesystem::path pack_dir;
    std::shared_ptr<std::atomic<uint64_t>> generation;
    // The generation of the cancelled play.
    uint64_t cancelled = 0;
    std::shared_ptr<Clock> clock;
    std::chrono::milliseconds delay{400};
    std::chrono::milliseconds retry_pause{150};
    // The app's end: the removal is not started any more.
    std::stop_token stop;
};

// Thread body ("ezu-dl-rollback"): after the delay, unless a newer play has
// started, takes the pack's sync lock and removes the folder (three tries).
void download_rollback_worker(RollbackJob job);

// Job body ("ezu-mc-watcher-{pid}"): waits for the game to end without
// reaping it, or for `stop`; the job's end wakes the frame so the next poll
// sees the end.
void game_watcher(std::stop_token stop, int pid);

// The last 40 lines of the game's log, or "<minecraft.log пуст или
// отсутствует>".
std::string game_log_tail(const std::optional<std::filesystem::path>& log);

// The report to show after a crash: the newest "crash-reports/*.txt" of the
// game folder written less than 301 s before `now`, else "logs/latest.log",
// else the game's log; none when none exists.
std::optional<std::filesystem::path>
crash_report_to_open(const std::filesystem::path& game_dir,
                     const std::optional<std::filesystem::path>& game_log,
                     std::chrono::system_clock::time_point now);

} // namespace ezu::app
