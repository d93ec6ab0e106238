#include "app/intent.h"
#include "core/overloaded.h"

#include <fmt/format.h>

#include "app/app.h"
#include "app/play.h"
#include "app/reinstall.h"
#include "app/state_update.h"
#include "core/fs.h"
#include "core/gui_thread.h"
#include "core/log.h"
#include "model/paths.h"
#include "platform/open_url.h"
#include "updater/telemetry.h"

namespace ezu::app {

namespace {

void log_out(LauncherApp& app) {
    app.logout_confirm_open = false;
    if (play_busy(app)) cancel_play(app);
    // The play-session heartbeat speaks for the account that leaves.
    app.play.heartbeat = StopSourceOnDrop{};
    app.session.reset();
    app.auth_rx.reset();
    app.auth_mode = AuthMode::Idle;
    forget_token(app);
    // Nothing of the account that left may be sent in its name.
    if (const auto& telemetry = app.telemetry) {
        std::lock_guard lock(telemetry->mutex);
        telemetry->upload_token.clear();
    }
    app.account = AccountSections{};
    app.access.clear();
    app.access_rx.reset();
    app.access_checked_at.reset();
    app.page = Page::Login;
    app.status_text.clear();
}

} // namespace

namespace {

// A failure to open is only logged: the player clicked and nothing opened,
// which the player sees.
void open_link(const std::string& url) {
    if (auto opened = open_url(url); !opened) log_line("open link: ", opened.error().to_string());
}

void open_instance_folder(LauncherApp& app, const std::string& id) {
    const auto dir = instance_dir(app.data, id);
    if (!dir) return;
    (void)create_private_dirs(*dir);
    if (auto opened = app.open_path(*dir); !opened)
        log_line("open folder: ", opened.error().to_string());
}

void open_game_log(LauncherApp& app, const std::string& id) {
    const auto dir = instance_dir(app.data, id);
    if (!dir) return;
    if (auto opened = app.open_path(*dir / "profile" / "minecraft.log"); !opened)
        log_line("open game log: ", opened.error().to_string());
}

} // namespace

void apply_intent(LauncherApp& app, Intent intent) {
    assert_gui_thread("apply_intent");
    std::visit(
        Overloaded{
            [&](intent::LogIn& i) {
                start_login(app, std::move(i.username), std::move(i.password), i.remember);
            },
            [&](intent::Register& i) {
                start_register(app, std::move(i.username), std::move(i.email),
                               std::move(i.password));
            },
            [&](intent::ShowLoginError& i) { app.login_error = std::move(i.text); },
            [&](intent::ShowRegisterError& i) { app.register_state.error = std::move(i.text); },
            [&](intent::OpenRegister&) {
                app.register_state = RegisterState{};
                app.page = Page::Register;
            },
            [&](intent::BackToLogin&) {
                app.register_state.error.reset();
                app.page = Page::Login;
            },
            [&](intent::LogOut&) { log_out(app); },
            [&](intent::Navigate& i) { app.page = i.page; },
            [&](intent::Select& i) { select_instance(app, std::move(i.id)); },
            [&](intent::OpenServer& i) {
                select_instance(app, i.id);
                app.open_project = std::move(i.id);
            },
            [&](intent::CloseServer&) { app.open_project.reset(); },
            [&](intent::RetryInstances&) {
                app.instances_error.reset();
                start_instance_list_fetch(app);
            },
            [&](intent::Play&) { press_play(app); },
            [&](intent::Cancel&) {
                if (play_busy(app)) cancel_play(app);
            },
            [&](intent::Stop&) {
                if (std::holds_alternative<road::Running>(app.play.phase)) stop_game(app);
            },
            [&](intent::Reinstall&) { app.reinstall_confirm_open = true; },
            [&](intent::CloseReinstallConfirm&) { app.reinstall_confirm_open = false; },
            [&](intent::ConfirmReinstall&) { confirm_reinstall(app); },
            [&](intent::OpenLogoutConfirm&) {
                if (app.session) app.logout_confirm_open = true;
            },
            [&](intent::CloseLogoutConfirm&) { app.logout_confirm_open = false; },
            [&](intent::OpenWallet&) {
                app.page = Page::Profile;
                app.profile_tab = ProfileTab::Wallet;
                app.profile_tab_changed_at = app.clock.now();
            },
            [&](intent::ToggleOverlayPanel&) { toggle_compact_mode(app); },
            [&](intent::SetCompactMode& i) {
                if (!i.on && app.compact_mode) {
                    leave_compact_mode(app);
                } else {
                    app.compact_mode = i.on;
                }
            },
            [&](intent::HotkeyPressed&) { ++app.hotkey_presses; },
            [&](intent::CloseWindow&) {
                // A hidden window without a tray would have no way back.
                if (app.window.has_tray()) {
                    app.window_visible = false;
                    app.window.hide();
                } else {
                    app.window.minimize();
                }
            },
            [&](intent::ShowWindow&) {
                app.window_visible = true;
                app.window.show();
                app.window.request_repaint();
            },
            [&](intent::Quit&) { app.quit_requested = true; },
            [&](intent::RestartForUpdate&) { restart_for_update(app); },
            [&](intent::CheckForUpdates&) { app.update_check_by_user = true; },
            [&](intent::DismissUpdateToast&) { app.update_toast_dismissed = true; },
            [&](intent::RefreshFriends&) {
                AppEnv env = app_env(app);
                app.account.spawn_social_refresh(env);
            },
            [&](intent::SendFriendRequest& i) {
                AppEnv env = app_env(app);
                app.account.spawn_friend_request(env, std::move(i.nickname));
            },
            [&](intent::AcceptFriend& i) {
                AppEnv env = app_env(app);
                app.account.spawn_friend_accept(env, i.request_id);
            },
            [&](intent::RejectFriend& i) {
                AppEnv env = app_env(app);
                app.account.spawn_friend_reject(env, i.request_id);
            },
            [&](intent::RemoveFriend& i) {
                AppEnv env = app_env(app);
                app.account.spawn_friend_remove(env, i.friend_id);
            },
            [&](intent::TopUp& i) {
                AppEnv env = app_env(app);
                app.account.topup_amount = i.amount;
                app.account.request_topup(env, parse_topup_amount(i.amount));
            },
            [&](intent::OpenPaymentLink&) { app.account.open_payment_link(); },
            [&](intent::ClosePayment&) { app.account.close_payment(); },
            [&](intent::OrderCapeRub& i) {
                AppEnv env = app_env(app);
                app.account.order_cape_rub(env, i.origin);
            },
            [&](intent::RenewCapeVispa& i) {
                AppEnv env = app_env(app);
                app.account.renew_cape_vispa(env, i.origin);
            },
            [&](intent::RetryCapeInfo&) { app.account.cape_info_loaded = false; },
            [&](intent::OpenLink& i) { open_link(i.url); },
            [&](intent::OpenInstanceFolder& i) { open_instance_folder(app, i.id); },
            [&](intent::OpenGameLog& i) { open_game_log(app, i.id); },
        },
        intent);
}

} // namespace ezu::app
