// The one application object, `LauncherApp`: everything the window shows
// and every result of background work, kept on the GUI thread.
//
// The object owns what every part shares (`AppCore`: options, clock,
// window port, jobs, configuration, status line) and a few feature slices:
// the window's state, the session, the instances, the play, the updates,
// the account, the account page and the content the pages and backgrounds show. A slice keeps its
// receivers, timers and data private, applies its own operations and runs its own step of the state
// update; it publishes a const view. Pages, the command line and tests read those views through a
// const reference and hand the object intents (app/intent.h); the frame driver (app/frame.h)
// applies them and runs the state update once per frame. Only src/app reaches the slices themselves
// (app/parts.h).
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
#include <optional>
#include <string>
#include <string_view>

#include "app/account_page.h"
#include "app/account_sections.h"
#include "app/content.h"
#include "app/core.h"
#include "app/install_care.h"
#include "app/instances.h"
#include "app/play.h"
#include "app/session.h"
#include "app/settings.h"
#include "app/skins.h"
#include "app/updates.h"
#include "app/window_state.h"

namespace ezu::app {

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
    const WindowView& window_state() const { return window_.view(); }
    const StartupBoard& board() const { return window_.board(); }
    const SessionView& session() const { return session_.view(); }
    const InstancesView& instances() const { return instances_.view(); }
    const PlaySlice& play() const { return play_; }
    const UpdatesView& updates() const { return updates_.view(); }
    const AccountView& account() const { return account_.view(); }
    const ContentView& content() const { return content_.view(); }
    const AccountPageView& account_page() const { return account_page_.view(); }
    const SettingsView& settings() const { return settings_.view(); }
    const SkinsView& skins() const { return skins_.view(); }
    const Config& config() const { return core_.config; }
    const std::string& status_text() const { return core_.status_text; }
    const std::filesystem::path& data_dir() const { return core_.data; }
    Clock& clock() const { return core_.clock; }
    const FrameStats& frame_stats() const { return frame_stats_; }
    // Wakes the frame driver from any thread.
    Wake wake_fn() const { return core_.jobs.wake_fn(); }

private:
    friend struct AppParts;

    // First: the jobs go after every receiver of the slices below.
    AppCore core_;
    WindowSlice window_;
    SessionSlice session_;
    InstancesSlice instances_;
    PlaySlice play_;
    UpdatesSlice updates_;
    AccountSections account_;
    ContentSlice content_;
    InstallCare install_care_;
    AccountPageSlice account_page_;
    SettingsSlice settings_;
    SkinsSlice skins_;
    FrameStats frame_stats_;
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
