// The one application object, `LauncherApp`: everything the window shows
// and every result of background work, kept on the GUI thread.
//
// The object owns what every part shares (`AppCore`: options, clock,
// window port, jobs, configuration, status line) and a few feature slices:
// the window's state, the session, the instances, the play, the updates,
// the account (ban and skin), the friends, the wallet, the capes, the skins,
// the account page and the content the pages and backgrounds show. A slice keeps its
// receivers, timers and data private, applies its own operations and runs its own step of the state
// update; it publishes a const view. Pages, the command line and tests read those views through a
// const reference and hand the object intents (app/intent.h); the frame driver (app/frame.h)
// applies them and runs the state update once per frame. Only src/app reaches the slices themselves
// (app/parts.h): this header names them only, and sees nothing below the
// records, so a page that reads the application sees neither the service
// client nor the platform, the sync, the launch or the updater.
//
// Background work runs as jobs of the core (core/job.h): their answers come
// back through receivers kept in the slices, and every answer wakes the
// frame driver. The play keeps its resources in its phase, so cancelling a
// play is replacing the phase.
//
// The object talks to its window only through `WindowPort`, and takes its
// time only from the injected `Clock`, so the whole state update runs
// without a window and under a fake clock. Construction returns at once and
// never fails: the endpoint race, the session restore, the first list fetch
// and the pool clean-up are start-up jobs whose results arrive through the
// state update.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/view/account.h"
#include "app/view/account_page.h"
#include "app/view/capes.h"
#include "app/view/content.h"
#include "app/view/friends.h"
#include "app/view/instances.h"
#include "app/view/play.h"
#include "app/view/session.h"
#include "app/view/settings.h"
#include "app/view/skins.h"
#include "app/view/updates.h"
#include "app/view/wallet.h"
#include "app/view/window.h"
#include "core/clock.h"
#include "core/wake.h"
#include "model/config.h"

namespace ezu::app {

struct AppOptions;
struct AppSlices;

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

    // ---- What pages read --------------------------------------------------
    const WindowView& window_state() const;
    const StartupBoard& board() const;
    const SessionView& session() const;
    const InstancesView& instances() const;
    PlayView play() const;
    const UpdatesView& updates() const;
    // The device ban and the skin information.
    const AccountView& account() const;
    const FriendsView& friends() const;
    const WalletView& wallet() const;
    const CapesView& capes() const;
    const ContentView& content() const;
    const AccountPageView& account_page() const;
    const SettingsView& settings() const;
    const SkinsView& skins() const;
    const Config& config() const;
    const std::string& status_text() const;
    // When the status text was last set (on the app's clock).
    std::optional<std::chrono::steady_clock::time_point> status_changed_at() const;
    const std::filesystem::path& data_dir() const;
    Clock& clock() const;
    const FrameStats& frame_stats() const;
    // Wakes the frame driver from any thread.
    Wake wake_fn() const;

    // What the end does (the game itself is left running), then a wait of at
    // most `limit` for the jobs it asked to stop, so that the exit that
    // follows cuts no roll-back or save off halfway. False when some still
    // run.
    bool end_jobs(std::chrono::milliseconds limit);

private:
    friend struct AppParts;

    // The slices, behind a pointer so that this header names them only.
    std::unique_ptr<AppSlices> s_;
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
// A press of the play button cancels the play under way (not while the full
// reinstall removes files: that runs to its end).
bool play_cancellable(const LauncherApp& app);
// A picture address the service gave (a path on the service, or a URL of
// its own) as the address to fetch.
std::string content_picture_url(const LauncherApp& app, std::string_view url);
// An instance's file on the service ("…/instances/{id}/files/{path}"),
// unless the path is an http or https URL already.
std::string content_file_url(const LauncherApp& app, std::string_view instance_id,
                             std::string_view path);

// The play button's state.
PlayState play_state(const LauncherApp& app);
// The instance the play belongs to; none while idle.
std::optional<std::string> play_instance(const LauncherApp& app);

} // namespace ezu::app
