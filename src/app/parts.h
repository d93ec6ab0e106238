// The slices of the application object themselves, for src/app alone: the
// intents, the state update, the reinstall, the command line and the tests
// of src/app reach them here. Pages never include this header; they read the
// views `LauncherApp` publishes.
#pragma once

#include "app/account.h"
#include "app/account_page.h"
#include "app/app.h"
#include "app/capes.h"
#include "app/content.h"
#include "app/core.h"
#include "app/friends.h"
#include "app/install_care.h"
#include "app/instances.h"
#include "app/play.h"
#include "app/session.h"
#include "app/settings.h"
#include "app/skins.h"
#include "app/updates.h"
#include "app/wallet.h"
#include "app/window_state.h"

namespace ezu::app {

// What `LauncherApp` owns. The core comes first: its jobs go after every
// receiver of the slices below.
struct AppSlices {
    explicit AppSlices(AppOptions& options) : core(options) {}

    AppCore core;
    WindowSlice window;
    SessionSlice session;
    InstancesSlice instances;
    PlaySlice play;
    UpdatesSlice updates;
    AccountSlice account;
    FriendsSlice friends;
    WalletSlice wallet;
    CapesSlice capes;
    ContentSlice content;
    InstallCare install_care;
    AccountPageSlice account_page;
    SettingsSlice settings;
    SkinsSlice skins;
    FrameStats frame_stats;
};

struct AppParts {
    explicit AppParts(LauncherApp& app)
        : core(app.s_->core), window(app.s_->window), session(app.s_->session),
          instances(app.s_->instances), play(app.s_->play), updates(app.s_->updates),
          account(app.s_->account), friends(app.s_->friends), wallet(app.s_->wallet),
          capes(app.s_->capes), content(app.s_->content), install_care(app.s_->install_care),
          account_page(app.s_->account_page), settings(app.s_->settings), skins(app.s_->skins),
          frame_stats(app.s_->frame_stats) {}

    AppCore& core;
    WindowSlice& window;
    SessionSlice& session;
    InstancesSlice& instances;
    PlaySlice& play;
    UpdatesSlice& updates;
    AccountSlice& account;
    FriendsSlice& friends;
    WalletSlice& wallet;
    CapesSlice& capes;
    ContentSlice& content;
    InstallCare& install_care;
    AccountPageSlice& account_page;
    SettingsSlice& settings;
    SkinsSlice& skins;
    FrameStats& frame_stats;

    // What the play road reads of the other slices.
    PlayContext play_context() {
        return PlayContext{core, session.view().session, instances, window};
    }

    // What the settings read of the other slices.
    SettingsContext settings_context() {
        return SettingsContext{core, instances.selected(), !play.quiet() || updates.running(),
                               updates, [this] {
                                   if (!play.game_running()) return;
                                   PlayContext cx = play_context();
                                   play.stop(cx);
                               }};
    }

    // What the skins slice reads of the others.
    SkinsContext skins_context() {
        const Page page = window.view().page;
        return SkinsContext{core,
                            session.view().session,
                            account,
                            capes,
                            page == Page::Profile,
                            page == Page::Profile || page == Page::Settings,
                            [this](std::string text, bool is_error) {
                                account_page.show_notice(core, std::move(text), is_error);
                            }};
    }
    // What the friends slice reads of the others.
    FriendsContext friends_context() {
        const InstanceInfo* selected = instances.selected();
        return FriendsContext{core, session.view().session, window.view().page, play.game_running(),
                              selected != nullptr ? std::optional(selected->id) : std::nullopt};
    }

    // What the capes slice reads of the others.
    CapesContext capes_context() { return CapesContext{core, session.view().session, wallet}; }

    // Read-only reach into the slices, for the queries of app.h.
    static const AppSlices& of(const LauncherApp& app) { return *app.s_; }
    static const SessionSlice& session_of(const LauncherApp& app) { return app.s_->session; }
    static const InstancesSlice& instances_of(const LauncherApp& app) { return app.s_->instances; }
    static const PlaySlice& play_of(const LauncherApp& app) { return app.s_->play; }
};

} // namespace ezu::app
