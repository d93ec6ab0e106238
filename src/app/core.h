// What every slice of the application reaches: the clock, the window, the
// durations tests shorten, the data folder, the token store, the opener of
// local files, the telemetry slot, the jobs, the configuration with its
// writer, and the status line.
//
// `AppCore` is owned by `LauncherApp` and handed by reference to a slice's
// operations and state-update steps; nothing outside src/app reaches it.
// Its jobs are declared before any receiver of any slice (the owner holds
// the core first), so the set goes after every receiver and asks the jobs
// to stop once nobody listens.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/window.h"
#include "backend/clients.h"
#include "backend/http.h"
#include "backend/play_session.h"
#include "backend/token_store.h"
#include "core/channel.h"
#include "core/clock.h"
#include "core/job.h"
#include "diagnostics/startup_checks.h"
#include "diagnostics/telemetry.h"
#include "launch/mods_check.h"
#include "launch/pipeline.h"
#include "model/config.h"
#include "updater/storage_move.h"

namespace ezu::app {

using TimePoint = std::chrono::steady_clock::time_point;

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

// The desktop's file chooser for a PNG picture, given its title: the chosen
// file, none when the player closed it, Unavailable when it cannot open.
// Waits for the player: called from jobs only.
using FilePicker =
    std::function<Result<std::optional<std::filesystem::path>>(const std::string& title)>;

// Opens a local file or folder (crash reports) with the user's program.
using PathOpener = std::function<Result<void>(const std::filesystem::path&)>;

using StartupChecks =
    std::function<void(std::string service, StreamSender<StartupStep> tx, std::stop_token stop)>;

// Waits a little for the token's saves and removals asked for so far, before
// the process ends; from any thread.
void settle_token_queue(TokenQueue& queue);

// The window's one-line status text and when it was last set. Every
// setting stamps it, also with the text it already held: a second cancel
// or a second refused Play is a new answer the window shows again.
class StatusLine {
public:
    explicit StatusLine(Clock& clock) : clock_(&clock) {}

    StatusLine& operator=(std::string text) {
        text_ = std::move(text);
        changed_at_ = clock_->now();
        return *this;
    }
    void clear() { *this = std::string(); }

    const std::string& text() const { return text_; }
    operator const std::string&() const { return text_; }
    operator std::string_view() const { return text_; }
    bool empty() const { return text_.empty(); }
    bool operator==(std::string_view other) const { return text_ == other; }
    // When the text was last set; none before the first time.
    std::optional<TimePoint> changed_at() const { return changed_at_; }

private:
    Clock* clock_;
    std::string text_;
    std::optional<TimePoint> changed_at_;
};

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
    // None: the desktop's chooser (GTK) with a "PNG image" filter.
    FilePicker pick_file;
    // Where the session's upload token and a started game's reports go;
    // none: nowhere (the program starts telemetry itself and passes it).
    std::shared_ptr<TelemetryState> telemetry;
    // The start-up checks the board shows, run as a job with the service
    // origin; none: no start-up pill (the command line has none).
    StartupChecks startup_checks;
    // The window program's care of its install (app/install_care.h): old
    // executables removed, shortcuts repaired, the build marked healthy.
    bool install_care = false;
    // The HTTP clients of the service calls; none: a set of its own, made
    // at construction.
    std::shared_ptr<const ServiceClients> clients;
    // Runs before every job's body (see core/job.h); none: jobs start at once.
    JobStartHook job_start_hook;
    // Where tests step into the install-folder move; the program leaves
    // them empty.
    updater::StorageMoveHooks storage_move_hooks;
    // Where tests step into a launch; the program leaves them empty.
    LaunchHooks launch_hooks;
};

// The configuration as saved off the GUI thread: one writer at a time, and
// a save asked for while one runs writes the newest snapshot after it, so
// the file always ends as the last state the GUI thread had.
struct ConfigSaver {
    std::mutex mutex;
    std::optional<Config> pending;
    // The save the pending snapshot answers for.
    uint64_t pending_ticket = 0;
    bool writing = false;
};

class AppCore {
public:
    explicit AppCore(AppOptions& options);
    AppCore(const AppCore&) = delete;
    AppCore& operator=(const AppCore&) = delete;

    std::shared_ptr<Clock> clock_owner;
    Clock& clock;
    WindowPort& window;
    AppTimings timings;
    std::filesystem::path data;
    std::shared_ptr<TokenStore> tokens;
    // Every call on `tokens`, in the order asked for.
    std::shared_ptr<TokenQueue> token_queue;
    PathOpener open_path;
    FilePicker pick_file;
    std::shared_ptr<TelemetryState> telemetry;
    std::shared_ptr<const ServiceClients> clients;
    updater::StorageMoveHooks storage_move_hooks;
    LaunchHooks launch_hooks;
    JobSet jobs;
    // Configuration; `config.backend_url` is the service origin.
    Config config;
    // The window's status line.
    StatusLine status_text{clock};
    // Why nothing may write into the install root now: a move of it runs,
    // or its restart is pending (the data this process would write stays
    // behind). Play, reinstall, update staging and configuration saves are
    // refused with this text while it is set.
    std::optional<std::string> install_hold;

    // One family's client, for a job to capture: the job keeps it alive.
    std::shared_ptr<const http::Client> client(http::Client ServiceClients::*family) const {
        return family_client(clients, family);
    }

    // Saves the configuration off the GUI thread (the newest snapshot
    // wins); a failure replaces the status line with "Не удалось сохранить
    // config: {}". Returns the save's ticket: `config_saved` tells once the
    // file holds this save (or a later one), or why the write failed.
    uint64_t save_config();
    struct ConfigSaveOutcome {
        uint64_t through = 0; // every ticket up to this one is decided
        std::optional<std::string> error;
    };
    std::optional<ConfigSaveOutcome> config_saved;
    // Keeps the session token for the next start, off the GUI thread.
    void keep_token(std::string token);
    // Removes the stored session token, off the GUI thread.
    void forget_token();
    // From now on the token's saves and removals reach the data folder
    // `other` too (a moved root the restart will read), starting with the
    // last one asked for.
    void tokens_reach_also(std::filesystem::path other);
    // Waits a little for the token's saves and removals asked for so far
    // (before the process ends).
    void settle_tokens();
    // The upload token telemetry sends with: the session's, or none.
    void set_telemetry_token(const std::string& token);
    // The state update's step for the answers of the config saves.
    void update_config_saves();
    // Opens a file or folder with the user's program, off the GUI thread
    // (the opener may wait a moment to learn whether anything opened it);
    // a failure puts "{failed}: {path}" in the status line, so the player
    // who clicked learns why nothing opened and where to look instead.
    void open_in_background(std::filesystem::path path, std::string failed);
    // The state update's step for those answers.
    void update_opens();

private:
    struct PendingOpen {
        Receiver<Result<void>> rx;
        std::filesystem::path path;
        std::string failed;
    };
    std::shared_ptr<ConfigSaver> saver_ = std::make_shared<ConfigSaver>();
    uint64_t save_ticket_ = 0;
    std::vector<Receiver<Result<ConfigSaveOutcome>>> save_rx_;
    std::vector<PendingOpen> opens_;
};

} // namespace ezu::app
