// The one application object, `LauncherApp`: everything the window shows
// and every result of background work, kept on the GUI thread.
//
// Nothing outside src/app changes it. Pages, the command line and tests read
// its state (through a const reference and the queries below) and hand it
// intents (app/intent.h); the frame driver (app/frame.h) applies them and
// runs the state update once per frame. Background work runs as jobs owned
// by the object (core/job.h): their answers come back through receivers
// kept here, and every answer wakes the frame driver. The play road keeps
// its resources in its phase (`PlayRoad`), so cancelling a play is
// replacing the phase.
//
// The object talks to its window only through `WindowPort`, and takes its
// time only from the injected `Clock`, so the whole state update runs
// without a window and under a fake clock. Construction returns at once and
// never fails: the endpoint race, the session restore, the first list fetch
// and the pool clean-up are start-up jobs whose results arrive through the
// state update.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/account_sections.h"
#include "app/app_env.h"
#include "app/construction.h"
#include "app/startup_board.h"
#include "app/window.h"
#include "backend/auth.h"
#include "backend/endpoint_race.h"
#include "backend/instances.h"
#include "backend/play_session.h"
#include "backend/server_ping.h"
#include "backend/token_store.h"
#include "core/channel.h"
#include "core/clock.h"
#include "core/job.h"
#include "launch/mods_check.h"
#include "launch/pipeline.h"
#include "model/config.h"
#include "model/instance.h"
#include "platform/process.h"
#include "sync/events.h"
#include "sync/manifest.h"
#include "sync/verify.h"
#include "updater/telemetry.h"
#include "updater/update_events.h"

namespace ezu::app {

using TimePoint = std::chrono::steady_clock::time_point;

// The state behind the play button, as pages and the command line see it.
namespace play {
struct Idle {};
struct Preparing {
    std::string text;
};
struct Downloading {
    SyncProgress progress;
};
struct Verifying {};
struct Launching {};
struct Running {
    uint32_t pid = 0;
};
struct Failed {
    std::string text;
    // The technical text behind it, for "Подробнее".
    std::optional<std::string> detail;
};
} // namespace play

using PlayState = std::variant<play::Idle, play::Preparing, play::Downloading, play::Verifying,
                               play::Launching, play::Running, play::Failed>;

template <class S> bool is(const PlayState& state) {
    return std::holds_alternative<S>(state);
}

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

// What the check after a sync found: foreign jars, or nothing.
struct JarScan {
    std::vector<std::string> foreign;
};

// The phases of one Play press. Each holds what it needs and nothing else.
namespace road {
struct Idle {};
// The pack sync: its events and the means to stop it.
struct Syncing {
    Receiver<SyncEvent> events;
    StopSourceOnDrop cancel;
    // What the button shows: Preparing or Downloading.
    PlayState shown = play::Preparing{"Подключение к серверу…"};
};
// The look for jars the manifest does not list.
struct Scanning {
    Job<JarScan> scan;
    Manifest manifest;
    ConfirmedFiles confirmed;
};
struct Verifying {
    Receiver<Result<std::vector<FileMismatch>>> result;
    StopSourceOnDrop stop;
    Manifest manifest;
};
// The play pipeline (mods check with the whitelist, game folder, start).
struct Launching {
    Receiver<PlayOutcome> outcome;
    StopSourceOnDrop stop;
};
struct Running {
    ChildProcess process;
    uint32_t pid = 0;
    Receiver<std::string> log_lines;
    StopSourceOnDrop log_stop;
    bool ready = false;
    std::optional<TimePoint> polled_at;
};
struct Failed {
    std::string text;
    std::optional<std::string> detail;
};
} // namespace road

using PlayPhase = std::variant<road::Idle, road::Syncing, road::Scanning, road::Verifying,
                               road::Launching, road::Running, road::Failed>;

struct PlayRoad {
    PlayPhase phase = road::Idle{};
    // The instance the play belongs to, fixed when Play is pressed.
    std::optional<std::string> instance;
    // The play-session heartbeat, for the whole play.
    StopSourceOnDrop heartbeat;
    // Bumped by every Play; a cancelled play's roll-back does nothing once
    // a newer play has started.
    std::shared_ptr<std::atomic<uint64_t>> generation = std::make_shared<std::atomic<uint64_t>>(0);
};

// The tabs of the account page.
enum class ProfileTab : uint8_t { Account = 0, Wallet = 1 };

// Which flow a pending auth answer belongs to.
enum class AuthMode : uint8_t { Login = 0, Register = 1, Restoring = 2, Idle = 3 };

// The registration form's outcome; its fields are the page's own.
struct RegisterState {
    std::optional<std::string> error;
    bool busy = false;
};

// A hotkey toggle; it carries nothing.
struct HotkeyToggle {};

// A game being stopped: asked to end, killed if it has not by `kill_at`,
// polled until it is reaped.
struct StoppingGame {
    ChildProcess process;
    TimePoint kill_at;
    bool killed = false;
};

// Durations that tests shorten; the defaults are the program's.
struct AppTimings {
    std::chrono::milliseconds endpoint_race_wait{5000};
    std::chrono::milliseconds rollback_delay{400};
    std::chrono::milliseconds rollback_retry_pause{150};
    std::chrono::milliseconds stop_kill_after{5000};
    std::chrono::milliseconds sync_manifest_retry_base{1000};
    std::chrono::milliseconds sync_download_retry_base{200};
    std::chrono::milliseconds sync_connect_check_timeout{6000};
    std::chrono::milliseconds sync_download_timeout{60000};
    http::ClientSettings whitelist = mods_whitelist_settings();
    PlaySessionTiming play_session{};
};

// Opens a local file or folder (crash reports) with the user's program.
using PathOpener = std::function<Result<void>(const std::filesystem::path&)>;

using StartupChecks =
    std::function<void(std::string service, StreamSender<StartupStep> tx, std::stop_token stop)>;

struct AppOptions {
    // The system clock when none is given. Shared: jobs that wait on it
    // keep it alive.
    std::shared_ptr<Clock> clock;
    // Required.
    WindowPort* window = nullptr;
    // The service origins raced at start, in order of preference; empty:
    // the two origins the build was given.
    std::vector<std::string> endpoints;
    AppTimings timings;
    // The data folder; none: the user's (EZU_GAME_DATA, else the XDG data
    // folder).
    std::optional<std::filesystem::path> data_dir;
    // Where the session token is kept; none: the credential store with the
    // owner-only file beside it.
    std::shared_ptr<TokenStore> token_store;
    // None: xdg-open.
    PathOpener open_path;
    // Where the session's upload token and a started game's reports go;
    // none: nowhere (the program starts telemetry itself and passes it).
    std::shared_ptr<TelemetryState> telemetry;
    // The start-up checks the board shows, run as a job with the service
    // origin; none: no start-up pill (the command line has none).
    StartupChecks startup_checks;
};

// The configuration as saved off the GUI thread: one writer at a time, and
// a save asked for while one runs writes the newest snapshot after it, so
// the file always ends as the last state the GUI thread had.
struct ConfigSaver {
    std::mutex mutex;
    std::optional<Config> pending;
    bool writing = false;
};

// The last frame's timings, for the slow-frame checks.
struct FrameStats {
    uint64_t frames = 0;
    std::chrono::nanoseconds longest_update{0};
    // The same without the time the thread waited for a CPU: what the
    // update itself spent, working or blocked.
    std::chrono::nanoseconds longest_own{0};
    // The slowest single step of any state update, in real time.
    std::string_view slowest_step;
    std::chrono::nanoseconds slowest_step_took{0};
};

class LauncherApp {
public:
    // Construction: the legacy layout move and the configuration (small
    // local files), then the start-up jobs.
    explicit LauncherApp(AppOptions options);
    LauncherApp(const LauncherApp&) = delete;
    LauncherApp& operator=(const LauncherApp&) = delete;
    ~LauncherApp();

    std::shared_ptr<Clock> clock_owner;
    Clock& clock;
    WindowPort& window;
    AppTimings timings;
    std::filesystem::path data;
    std::shared_ptr<TokenStore> tokens;
    PathOpener open_path;
    std::shared_ptr<TelemetryState> telemetry;
    // Declared before every receiver, so that it goes after them and asks
    // the jobs to stop once nobody listens.
    JobSet jobs;
    FrameStats frame_stats;

    // Configuration; `config.backend_url` is the service origin.
    Config config;
    // The endpoint race, while it runs.
    std::optional<Receiver<Result<RaceOutcome>>> race_rx;
    // The configuration writer off the GUI thread, and the answers of its
    // saves still to be read.
    std::shared_ptr<ConfigSaver> config_saver;
    std::vector<Receiver<Result<void>>> config_save_rx;

    // Window.
    Page page = Page::Startup;
    StartupBoard board;
    bool window_visible = true;
    // Quit was asked for (tray menu, ban screen): the window loop ends
    // after this frame.
    bool quit_requested = false;
    bool reinstall_confirm_open = false;
    bool logout_confirm_open = false;
    // The account page's tab, and when it was last chosen (for its fade).
    ProfileTab profile_tab = ProfileTab::Account;
    std::optional<TimePoint> profile_tab_changed_at;
    bool compact_mode = false;
    bool compact_panel = false;
    std::optional<std::pair<float, float>> compact_saved_size;
    std::optional<Receiver<HotkeyToggle>> hotkey_rx;
    // Hot-key presses handed in as intents since the last frame.
    uint32_t hotkey_presses = 0;

    // Session and forms.
    std::optional<LoginResponse> session;
    AuthMode auth_mode = AuthMode::Idle;
    std::optional<Receiver<AuthReply>> auth_rx;
    // The stored token, while it is being read at start.
    std::optional<Receiver<Result<std::optional<std::string>>>> token_load_rx;
    // A stored token read while the endpoint race still runs.
    std::optional<std::string> restore_token;
    std::string status_text;
    // The name the log-in form starts with, and the name of the last log-in.
    std::string login_username;
    std::optional<std::string> login_error;
    bool remember_me = false;
    RegisterState register_state;
    // Set from the start-up checks' fingerprint message.
    std::string device_fingerprint;

    // Instances, selection, access and server status.
    std::vector<InstanceInfo> instance_list;
    std::optional<Receiver<InstanceListResult>> instances_rx;
    std::optional<TimePoint> instances_fetched_at;
    std::optional<std::string> instances_error;
    std::optional<std::string> selected_id;
    std::map<std::string, InstanceAccess> access;
    std::optional<Receiver<InstanceAccessResult>> access_rx;
    std::optional<TimePoint> access_checked_at;
    std::map<std::string, ServerStatus> server_status;
    std::optional<Receiver<ServerStatus>> ping_rx;
    std::optional<TimePoint> ping_at;
    // The server page that is open, if any.
    std::optional<std::string> open_project;

    // Play road.
    PlayRoad play;
    std::optional<StoppingGame> stopping_game;

    // Device ban, skin, friends, wallet, payment and capes.
    AccountSections account;

    // Updater.
    std::optional<Receiver<UpdaterEvent>> update_rx;
    std::optional<Receiver<UpdaterEvent>> bg_update_rx;
    std::string update_status = "Проверка обновлений…";
    std::optional<std::pair<uint64_t, uint64_t>> update_progress;
    bool update_checking = true;
    std::optional<std::string> update_ready_version;
    bool update_toast = false;
    bool update_toast_dismissed = false;
    bool update_check_by_user = false;
};

// ---- Queries ----------------------------------------------------------------

// "main": the instance folder of the legacy single-instance layout.
std::string default_profile_name();

// The selected instance: the one `selected_id` names, else the first
// listed; none for an empty list.
const InstanceInfo* selected_instance(const LauncherApp& app);

// A log-in, registration or session restore waits for its answer (or the
// endpoint race that comes before it).
bool login_pending(const LauncherApp& app);
// The instance list has not arrived (nor failed) yet.
bool instances_pending(const LauncherApp& app);
// The selected instance's access answer is on its way or not asked yet.
bool access_pending(const LauncherApp& app);
// A play is under way and not yet running: preparing, downloading,
// verifying or launching.
bool play_busy(const LauncherApp& app);
// The play button's state.
PlayState play_state(const LauncherApp& app);
// The instance the play belongs to; none while idle.
std::optional<std::string> play_instance(const LauncherApp& app);
// One line for a play state, as the command line prints it and tests
// compare it: "подготовка: …", "загрузка: …", "проверка файлов…",
// "запуск…", "игра запущена (pid N)", "ошибка: …", "" for idle.
std::string play_state_text(const PlayState& state);

// ---- Inside src/app -----------------------------------------------------------

// Selects an instance and saves the choice; its access is checked anew in
// the next frame.
void select_instance(LauncherApp& app, std::string id);

// Saves the configuration off the GUI thread (the newest snapshot wins); a
// failure replaces the status line with "Не удалось сохранить config: {}".
void save_config_or_report(LauncherApp& app);

// Removes the stored session token, off the GUI thread.
void forget_token(LauncherApp& app);

// The view of the object the account sections work on.
AppEnv app_env(LauncherApp& app);

// Starts the executable at `exe` detached and ends this process with exit
// code 0 once it has started; when it cannot start, the failure is
// returned and this process goes on.
Result<void> restart_into(const std::filesystem::path& exe);

// The update toast's restart: never while a game runs (the player is told
// why and the toast stays); otherwise into the running executable, whose
// start applies the staged build. Returns only when the restart failed.
void restart_for_update(LauncherApp& app);

} // namespace ezu::app
