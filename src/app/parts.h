// The slices of the application object themselves, for src/app alone: the
// intents, the state update, the reinstall, the command line and the tests
// of src/app reach them here. Pages never include this header; they read the
// views `LauncherApp` publishes.
#pragma once

#include <functional>

#include "app/app.h"

namespace ezu::app {

struct AppParts {
    explicit AppParts(LauncherApp& app)
        : core(app.core_), window(app.window_), session(app.session_), instances(app.instances_),
          play(app.play_), updates(app.updates_), account(app.account_), content(app.content_),
          install_care(app.install_care_), account_page(app.account_page_), settings(app.settings_),
          skins(app.skins_), frame_stats(app.frame_stats_) {}

    AppCore& core;
    WindowSlice& window;
    SessionSlice& session;
    InstancesSlice& instances;
    PlaySlice& play;
    UpdatesSlice& updates;
    AccountSections& account;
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
                            page == Page::Profile,
                            page == Page::Profile || page == Page::Settings,
                            [this](std::string text, bool is_error) {
                                account_page.show_notice(core, std::move(text), is_error);
                            }};
    }
    // Runs `fn` with the account's view of the others; a session the account
    // ended (a ban, an expired token) and a page it changed are handed back
    // to their slices afterwards.
    void with_account_env(const std::function<void(AppEnv&)>& fn);

    // Read-only reach into the slices, for the queries of app.h.
    static const SessionSlice& session_of(const LauncherApp& app) { return app.session_; }
    static const InstancesSlice& instances_of(const LauncherApp& app) { return app.instances_; }
    static const PlaySlice& play_of(const LauncherApp& app) { return app.play_; }
};

} // namespace ezu::app
