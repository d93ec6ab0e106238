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
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "app/core.h"
#include "app/instances.h"
#include "app/reinstall.h"
#include "app/view/play.h"
#include "app/window_state.h"
#include "backend/auth.h"
#include "core/clock.h"
#include "core/file_lock.h"
#include "core/job.h"
#include "core/wake.h"
#include "launch/pipeline.h"
#include "platform/process.h"
#include "sync/events.h"
#include "sync/manifest.h"
#include "sync/sync.h"
#include "sync/verify.h"

namespace ezu::app {

// Asks a job to stop when it goes: a phase that owns one stops its job by
// being replaced.
class StopSourceOnDrop {
public:
    StopSourceOnDrop() = default;
    explicit StopSourceOnDrop(std::stop_source source) : source_(std::move(source)) {}
    StopSourceOnDrop(StopSourceOnDrop&& other) noexcept : source_(std::move(other.source_)) {
        other.source_.reset();
    }
    StopSourceOnDrop& operator=(StopSourceOnDrop&& other) noexcept {
        if (this != &other) {
            stop();
            source_ = std::move(other.source_);
            other.source_.reset();
        }
        return *this;
    }
    StopSourceOnDrop(const StopSourceOnDrop&) = delete;
    StopSourceOnDrop& operator=(const StopSourceOnDrop&) = delete;
    ~StopSourceOnDrop() { stop(); }
    explicit operator bool() const { return source_.has_value(); }

private:
    void stop() {
        if (source_) source_->request_stop();
        source_.reset();
    }
    std::optional<std::stop_source> source_;
};

// The started game's way from the launch job to the GUI thread. A cancel
// and the hand-over exclude each other under the mutex: either the GUI
// thread takes the game, or the job learns that nobody will and ends the
// game itself, so no started game is ever left untracked.
struct LaunchHandoff {
    std::mutex mutex;
    std::optional<GameStarted> game;
    // The play was cancelled: the job keeps what it started, to end it.
    bool abandoned = false;

    // The job's side: hands the game over unless the play was cancelled
    // (or the job stopped); false leaves it to the job to end.
    bool offer(GameStarted& started, const std::stop_token& stop) {
        std::lock_guard lock(mutex);
        if (abandoned || stop.stop_requested()) return false;
        game = std::move(started);
        return true;
    }
    // The cancel's side: nothing more is taken, and a game already handed
    // over comes back to be ended.
    std::optional<GameStarted> abandon() {
        std::lock_guard lock(mutex);
        abandoned = true;
        return std::exchange(game, std::nullopt);
    }
    // The GUI thread takes the game the job handed over.
    std::optional<GameStarted> take() {
        std::lock_guard lock(mutex);
        return std::exchange(game, std::nullopt);
    }
};

// What the check after a sync found: foreign jars, or nothing.
struct JarScan {
    std::vector<std::string> foreign;
};

// The phases of one Play press. Each holds what it needs and nothing else.
namespace road {
struct Idle {
    // How the last game ended, when this idle follows one (see play::Idle).
    std::optional<std::string> ended;
};
// The pack sync: its events and the means to stop it.
struct Syncing {
    Receiver<SyncEvent> events;
    StopSourceOnDrop cancel;
    // What the button shows: Preparing or Downloading.
    PlayState shown = play::Preparing{"Подключение к серверу…"};
};
// The look for jars the manifest does not list.
// The manifest is shared with the jobs that read it: a pack's list of
// files (thousands of entries) is neither copied nor walked on the GUI thread.
struct Scanning {
    Job<JarScan> scan;
    std::shared_ptr<const Manifest> manifest;
    SyncedPack synced;
};
struct Verifying {
    Receiver<Result<std::vector<FileMismatch>>> result;
    StopSourceOnDrop stop;
    std::shared_ptr<const Manifest> manifest;
};
// The play pipeline (mods check with the whitelist, game folder, start).
// Its answer is a failure, or none when the game it started waits in the
// hand-over.
struct Launching {
    Receiver<std::optional<PlayFailed>> outcome;
    StopSourceOnDrop stop;
    std::shared_ptr<LaunchHandoff> handoff;
};
struct Running {
    ChildProcess process;
    uint32_t pid = 0;
    // The instance's game lock, let go the moment the game is seen to end.
    FileLock game_lock;
    Receiver<std::string> log_lines;
    StopSourceOnDrop log_stop;
    // The copy of this game's log to the telemetry: it makes its last pass
    // and ends when this goes (or when the stopped game it goes on with is
    // reaped).
    StopSourceOnDrop log_copy;
    bool ready = false;
    std::optional<TimePoint> polled_at;
};
struct Failed {
    std::string text;
    std::optional<std::string> detail;
};
// The full reinstall's removal of the instance's files (see reinstall.h),
// after which the play starts again. Nothing ends it early: a half-removed
// pack would be as good, but the removal holds the shared pool and the
// runtimes, which no other play may touch meanwhile.
struct Clearing {
    Receiver<Result<ReinstallReport>> removal;
    StopSourceOnDrop stop;
};
} // namespace road

using PlayPhase = std::variant<road::Idle, road::Syncing, road::Scanning, road::Verifying,
                               road::Launching, road::Running, road::Failed, road::Clearing>;

// A press of Play this soon after the press that started the play is the
// second half of a double click, not a cancel.
inline constexpr std::chrono::milliseconds kPressDebounce{500};

struct PlayRoad {
    PlayPhase phase = road::Idle{};
    // The instance the play belongs to, fixed when Play is pressed.
    std::optional<std::string> instance;
    // When Play was pressed: only a crash report written since is this
    // play's.
    std::chrono::system_clock::time_point pressed_at{};
    // When a press of Play last started a play.
    std::optional<std::chrono::steady_clock::time_point> started_by_press;
    // The play-session heartbeat, for the whole play.
    StopSourceOnDrop heartbeat;
    // Bumped by every Play; a cancelled play's roll-back does nothing once
    // a newer play has started.
    std::shared_ptr<std::atomic<uint64_t>> generation = std::make_shared<std::atomic<uint64_t>>(0);
};

// A game being stopped: asked to end, killed if it has not by `kill_at`,
// polled until it is reaped.
struct StoppingGame {
    // Expires last of all, once the game lock is free: a launch that finds
    // that lock held waits while this lives instead of refusing.
    std::shared_ptr<const void> alive = std::make_shared<char>();
    // Let go after the game lock (members go in reverse order): whoever
    // takes the pack next finds the game's lock free.
    PackSyncLock pack_lock = {};
    // A game whose launch was cancelled holds its log until it is reaped.
    FileLock log_lock = {};
    ChildProcess process;
    TimePoint kill_at;
    bool killed = false;
    // The game's log copy, which takes in its last lines once it is reaped.
    StopSourceOnDrop log_copy = {};
    // Held until the game is reaped: no second game starts in its folder.
    FileLock game_lock = {};
};

// A stop, one way for every game that ends before its time: `begin_stop`
// asks the game to end and sets when it is killed; each `stop_step` reaps
// it if it has ended (none then: done) or kills it once that time is past,
// and says how soon to look again. The GUI thread steps a stopped game
// from its frames; a launch job steps the game its cancelled play no
// longer wants, and sleeps in between (`end_unwanted_game`).
void begin_stop(StoppingGame& game, TimePoint now, std::chrono::milliseconds kill_after);
std::optional<std::chrono::milliseconds> stop_step(StoppingGame& game, TimePoint now,
                                                   TelemetryState* telemetry);
void end_unwanted_game(GameStarted game, std::chrono::milliseconds kill_after,
                       TelemetryState* telemetry);

// What the play road reads of the other slices, and the window it moves.
struct PlayContext {
    AppCore& core;
    const std::optional<LoginResponse>& session;
    const InstancesSlice& instances;
    WindowSlice& window;
};

class PlaySlice {
public:
    // The play button's state.
    PlayState state() const;
    // The instance the play belongs to; none while idle.
    std::optional<std::string> instance() const;
    // A play is under way and not yet running: preparing, downloading,
    // verifying or launching.
    bool busy() const;
    // A game process is held (started and not yet reaped).
    bool game_running() const { return std::holds_alternative<road::Running>(road_.phase); }
    // The running game has shown its window (its log said so).
    bool game_ready() const {
        const auto* running = std::get_if<road::Running>(&road_.phase);
        return running != nullptr && running->ready;
    }
    // The play-session heartbeat runs.
    bool heartbeat_running() const { return static_cast<bool>(road_.heartbeat); }
    // A game asked to end has not been reaped yet.
    bool stopping() const { return stopping_.has_value(); }
    // A game runs or is being stopped.
    bool game_held() const { return game_running() || stopping_.has_value(); }
    // Nothing of any play is under way: no sync, verification, launch,
    // running or stopping game.
    bool quiet() const;

    // The play button: start, cancel, stop or play again, by the phase.
    void press(PlayContext& cx);
    void start(PlayContext& cx);
    void cancel(PlayContext& cx);
    void stop(PlayContext& cx);
    // A play that cannot start (the reinstall's refusals and failures):
    // the button shows `text` for `instance`.
    void fail(std::string text, std::optional<std::string> instance);
    // The full reinstall of `instance`: the button is busy while `removal`
    // runs, then the play starts (or fails with the removal's report).
    void clear_then_play(PlayContext& cx, std::string instance, Job<ReinstallReport> removal);
    bool clearing() const { return std::holds_alternative<road::Clearing>(road_.phase); }
    // What pages read.
    PlayView view() const;

    // The play-session heartbeat goes (the log-out).
    void end_heartbeat() { road_.heartbeat = StopSourceOnDrop(); }

    // The play road's step of the state update: takes what the phase waits
    // for and moves it on; then a game being stopped.
    void update(PlayContext& cx);
    void poll_stopping(PlayContext& cx);
    // Eases the busy level by the time since the last step; while it shows
    // (above 0.01) the next frame comes within 16 ms.
    void update_busy_level(AppCore& core);
    void after_sync_done(PlayContext& cx, Manifest manifest, SyncedPack synced = {});

private:
    void start_heartbeat(PlayContext& cx);
    road::Syncing start_sync(PlayContext& cx, const std::string& id,
                             const std::filesystem::path& instance_folder);
    void start_pipeline(PlayContext& cx, std::shared_ptr<const Manifest> manifest,
                        std::vector<FileMismatch> mismatches);
    void game_started(PlayContext& cx, GameStarted started);
    // The stop of a game: asked to end now, killed later, reaped by
    // `poll_stopping`.
    void stop_process(PlayContext& cx, StoppingGame game);
    std::string current_instance(PlayContext& cx) const;
    std::string crash_text(PlayContext& cx, int code);
    void game_ended(PlayContext& cx, int code);
    void fail_play(PlayContext& cx, std::string text,
                   std::optional<std::string> detail = std::nullopt);
    void fail_play(PlayContext& cx, const Error& error);
    void start_jar_scan(PlayContext& cx, Manifest manifest, SyncedPack synced);
    void jar_scan_done(PlayContext& cx, JarScan scan, std::shared_ptr<const Manifest> manifest,
                       SyncedPack synced);
    void drain_sync_events(PlayContext& cx, road::Syncing& syncing);
    void poll_running_game(PlayContext& cx, road::Running& running);
    void drain_game_log(PlayContext& cx, road::Running& running);
    // The full reinstall's removal has answered: the play starts, or fails
    // with what could not be removed.
    void clearing_done(PlayContext& cx, road::Clearing& clearing);

    PlayRoad road_;
    std::optional<StoppingGame> stopping_;
    float busy_level_ = 0;
    std::optional<TimePoint> busy_level_at_;
};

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
// game folder written by this start (not before `started`, the moment Play
// was pressed), else "logs/latest.log", else the game's log; none when none
// exists.
std::optional<std::filesystem::path>
crash_report_to_open(const std::filesystem::path& game_dir,
                     const std::optional<std::filesystem::path>& game_log,
                     std::chrono::system_clock::time_point started);

// Whether a file crash_report_to_open chose is the game's crash report (a
// file of its "crash-reports" folder) rather than a log.
bool is_crash_report(const std::filesystem::path& chosen);

} // namespace ezu::app
