// The one application object, `LauncherApp`: everything the window shows
// and every result of background work, kept on the GUI thread. Workers
// never see it; they get copies of what they need and hand results back
// through the receiving ends held here (one optional receiver per kind of
// job, absent while no job of that kind runs) or through the shared flags
// and counters it keeps a second reference to.
//
// The object talks to its window only through `WindowPort`, and takes its
// time only from the injected `Clock`, so the whole state update runs
// without a window and under a fake clock. Construction (see construction
// in app.cpp) never fails: every file or network problem is logged or
// absorbed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/account_sections.h"
#include "app/app_env.h"
#include "app/window.h"
#include "backend/auth.h"
#include "backend/instances.h"
#include "backend/play_session.h"
#include "backend/server_ping.h"
#include "core/channel.h"
#include "core/clock.h"
#include "core/worker.h"
#include "launch/mods_check.h"
#include "model/config.h"
#include "model/instance.h"
#include "platform/process.h"
#include "sync/events.h"
#include "sync/manifest.h"
#include "sync/verify.h"
#include "updater/update_events.h"

namespace ezu::app {

using TimePoint = std::chrono::steady_clock::time_point;
using Flag = std::shared_ptr<std::atomic<bool>>;

// The state behind the play button.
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
};
} // namespace play

using PlayState = std::variant<play::Idle, play::Preparing, play::Downloading, play::Verifying,
                               play::Launching, play::Running, play::Failed>;

template <class S> bool is(const PlayState& state) {
    return std::holds_alternative<S>(state);
}

// Which flow a pending auth answer belongs to.
enum class AuthMode : uint8_t { Login = 0, Register = 1, Restoring = 2, Idle = 3 };

struct RegisterFields {
    std::string username;
    std::string email;
    std::string password;
    std::string password_repeat;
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

struct AppOptions {
    // The system clock when none is given.
    Clock* clock = nullptr;
    // Required.
    WindowPort* window = nullptr;
    // The service origins raced at start, in order of preference; empty:
    // the two origins the build was given.
    std::vector<std::string> endpoints;
    AppTimings timings;
};

class LauncherApp {
public:
    // Construction: the legacy layout move, the configuration, the endpoint
    // race, the start-up update check, the session restore, the first
    // instance-list fetch and the pack-pool clean-up.
    explicit LauncherApp(const AppOptions& options);
    LauncherApp(const LauncherApp&) = delete;
    LauncherApp& operator=(const LauncherApp&) = delete;
    ~LauncherApp();

    Clock& clock;
    WindowPort& window;
    AppTimings timings;

    // Configuration and service address.
    Config config;
    std::string api_base;

    // Window.
    Page page = Page::Startup;
    bool window_visible = true;
    bool reinstall_confirm_open = false;
    bool compact_mode = false;
    bool compact_panel = false;
    std::optional<std::pair<float, float>> compact_saved_size;
    std::optional<Receiver<HotkeyToggle>> hotkey_rx;

    // Session and forms.
    std::optional<LoginResponse> session;
    AuthMode auth_mode = AuthMode::Idle;
    std::optional<Receiver<AuthReply>> auth_rx;
    std::string status_text;
    std::string login_username;
    std::string login_password;
    std::optional<std::string> login_error;
    bool remember_me = false;
    bool login_busy = false;
    RegisterFields register_fields;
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
    std::optional<std::string> open_project;
    std::optional<std::string> project_seen_id;
    std::optional<std::string> project_loaded_id;

    // Play flow.
    PlayState play_state = play::Idle{};
    // The instance the play state belongs to, fixed when Play is pressed.
    std::optional<std::string> play_instance;
    std::shared_ptr<std::atomic<uint64_t>> play_generation =
        std::make_shared<std::atomic<uint64_t>>(0);
    std::optional<Receiver<SyncEvent>> sync_rx;
    Flag sync_cancel;
    std::optional<Receiver<std::vector<FileMismatch>>> verify_rx;
    std::optional<Manifest> pending_manifest;
    std::optional<ChildProcess> game_process;
    std::optional<TimePoint> game_polled_at;
    std::optional<Receiver<std::string>> game_log_rx;
    Flag game_log_stop;
    Flag play_session_stop;
    bool game_ready = false;
    std::optional<StoppingGame> stopping_game;
    // The play and full-reinstall requests of the server page, each acted
    // on once by the next state update.
    bool play_request = false;
    bool reinstall_request = false;
    float play_busy_fade = 0.0f;
    float server_page_fade = 0.0f;
    float server_page_fade_start = 0.0f;
    double server_page_fade_started_at = 0.0;
    float server_page_fade_target = 0.0f;
    // The GUI time of the previous state update, for the frame time.
    std::optional<double> last_update_time;
    // The settings page's notice countdown, in seconds.
    std::optional<float> settings_notice_left;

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

// "main": the instance folder of the legacy single-instance layout.
std::string default_profile_name();

// The selected instance: the one `selected_id` names, else the first
// listed; none for an empty list.
const InstanceInfo* selected_instance(const LauncherApp& app);

// Selects an instance and saves the choice; its access is checked anew in
// the next frame.
void select_instance(LauncherApp& app, std::string id);

// Saves the configuration; a failure replaces the status line with
// "Не удалось сохранить config: {}".
void save_config_or_report(LauncherApp& app);

// The view of the object the account sections work on.
AppEnv app_env(LauncherApp& app);

// Starts the executable at `exe` detached and ends this process with exit
// code 0 50 ms later, whether the start worked or not.
[[noreturn]] void restart_into(const std::filesystem::path& exe);

} // namespace ezu::app
