#include "app/state_update.h"

#include "app/parts.h"
#include "core/gui_thread.h"

namespace ezu::app {

namespace {

// A session has been installed: the home page, and the account's work for
// the new one (the previous account's cape state goes).
void on_logged_in(AppParts& p) {
    p.window.show_page(Page::Home);
    p.capes.reset();
    p.account.on_logged_in(p.core, p.session.view().session, p.window.board().device_fingerprint);
}

// The service refused the device: the session ends as a log-out would, and
// nothing keeps speaking for the banned account.
void on_banned(AppParts& p) {
    p.session.drop_session();
    p.capes.reset();
    p.play.end_heartbeat();
    p.core.set_telemetry_token({});
}

BoardInputs board_inputs(AppParts& p) {
    return BoardInputs{
        .update_running = p.updates.running(),
        .update_status = p.updates.view().status,
        .session_busy = p.session.restoring(),
        .logged_in = p.session.view().session.has_value(),
        .instances_pending = p.instances.fetching() || p.session.choosing_service(),
        .instances_error = &p.instances.view().error,
        .instance_count = p.instances.view().list.size(),
    };
}

} // namespace

void update_state(LauncherApp& app) {
    assert_gui_thread("update_state");
    AppParts p(app);
    // Each step is timed, so that a slow frame names its cause.
    auto last = std::chrono::steady_clock::now();
    auto step = [&](std::string_view name, auto&& fn) {
        fn();
        const auto now = std::chrono::steady_clock::now();
        if (now - last > p.frame_stats.slowest_step_took) {
            p.frame_stats.slowest_step_took = now - last;
            p.frame_stats.slowest_step = name;
        }
        last = now;
    };
    const auto& session = p.session.view().session;
    step("endpoint race", [&] {
        // The service is known now: the first list fetch, the start-up
        // checks and the updater.
        if (p.session.update_race(p.core).service_picked) {
            p.instances.start_fetch(p.core);
            p.window.start_checks(p.core, p.core.config.backend_url);
            p.updates.start(p.core, p.core.config.backend_url);
        }
    });
    step("token load", [&] { p.session.update_token_load(p.core); });
    step("config saves", [&] { p.core.update_config_saves(); });
    step("opens", [&] { p.core.update_opens(); });
    step("updater", [&] { p.updates.update(p.core); });
    step("settings", [&] {
        SettingsContext cx = p.settings_context();
        p.settings.update(cx);
    });
    step("instance list", [&] { p.instances.update_list(p.core, session.has_value()); });
    step("access", [&] { p.instances.update_access(p.core, session); });
    step("server status", [&] { p.instances.update_status(p.core); });
    step("hotkey", [&] { p.window.drain_hotkey(p.core, p.play.game_running()); });
    step("account", [&] {
        AccountSlice::Step account =
            p.account.update(p.core, session, p.window.board().device_fingerprint);
        if (account.skin_model) p.skins.take_model(std::move(*account.skin_model));
        if (account.banned) on_banned(p);
    });
    step("friends", [&] {
        FriendsContext cx = p.friends_context();
        FriendsSlice::Step friends = p.friends.update(cx);
        if (friends.balance) p.wallet.set_balance(*friends.balance);
        // The service refused the token: the log-in asks for a new one.
        if (friends.expired) {
            p.session.drop_session();
            p.capes.reset();
            p.window.show_page(Page::Login);
        }
    });
    step("capes", [&] {
        CapesContext cx = p.capes_context();
        p.capes.update(cx);
    });
    step("wallet", [&] {
        // A paid subscription or a fuller wallet changes what the cape
        // section shows, and the wallet's history has a new entry.
        const WalletSlice::Step wallet = p.wallet.update(p.core, session);
        if (wallet.paid) p.capes.refetch();
        if (wallet.paid || wallet.balance_moved) p.account_page.mark_stale(AccountSection::History);
    });
    step("skins", [&] {
        SkinsContext cx = p.skins_context();
        p.skins.update(cx);
    });
    step("account page", [&] {
        p.account_page.update(p.core, session,
                              p.window.view().page == Page::Profile &&
                                  p.window.view().window_visible);
    });
    step("auth", [&] {
        if (p.session.update_auth(p.core).logged_in) on_logged_in(p);
    });
    step("content", [&] { p.content.update(p.core); });
    step("install care", [&] { p.install_care.update(p.core, p.window.board().opaque); });
    step("play road", [&] {
        PlayContext cx = p.play_context();
        p.play.update(cx);
    });
    step("stopping game", [&] {
        PlayContext cx = p.play_context();
        p.play.poll_stopping(cx);
    });
    step("play busy level", [&] { p.play.update_busy_level(p.core); });
    step("start-up board", [&] { p.window.update_board(p.core, board_inputs(p)); });
}

} // namespace ezu::app
