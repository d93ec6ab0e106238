/*
 * Carries out one intent at a time on the GUI thread by calling the slice or window state that
 * owns the data concerned. apply_intent opens the application's parts, and the visitor branch for
 * the intent's type hands its data on; slices that need facts from others get a context built for
 * that one call. Play, reinstall, the instance folder and the update restart first ask
 * refused_while_moving, which sets the status text and makes them give up. run_frame applies its
 * intents in order before the state update, so that update already sees what was changed here.
 */
#include "app/intent.h"
#include "core/overloaded.h"

#include <fmt/format.h>

#include "app/parts.h"
#include "app/reinstall.h"
#include "app/state_update.h"
#include "core/fs.h"
#include "core/gui_thread.h"
#include "core/log.h"
#include "model/paths.h"
#include "platform/open_url.h"

namespace ezu::app {

namespace {

// Ends what belongs to the account. The play is cancelled and its heartbeat ended while the
// session is still there; only then does the session go, followed by the slices that hold the
// account's data.
void log_out(AppParts& p) {
    p.window.set_logout_confirm(false);
    PlayContext cx = p.play_context();
    if (p.play.busy()) p.play.cancel(cx);
    // The play-session heartbeat speaks for the account that leaves.
    p.play.end_heartbeat();
    p.session.log_out(p.core);
    // Assigning a new slice drops its views, timers and job slots together, so a field added to
    // one of these slices is reset with no further line here. For friends this also covers the
    // refresh and the presence heartbeat, which carry the old token.
    p.account = AccountSlice{};
    p.friends = FriendsSlice{};
    p.wallet = WalletSlice{};
    p.capes = CapesSlice{};
    p.account_page = AccountPageSlice{};
    p.skins.reset();
    // This slice is not replaced: the list is fetched without a token and stays good for the next
    // account, as does the selection.
    p.instances.forget_access();
    p.window.show_page(Page::Login);
    // Cleared at the end, so that a text set by the steps above goes too.
    p.core.status_text.clear();
}

// While the install root is being moved, or waits for the restart into
// its new place, nothing may write into it: the player is told why.
bool refused_while_moving(AppCore& core) {
    // The hold is both the flag and the words for the player. On true the caller must return at
    // once; the status text is already set.
    if (!core.install_hold) return false;
    core.status_text = *core.install_hold;
    return true;
}

// A failure to open a link is only logged: the player clicked and nothing
// opened, which the player sees.
void open_link(const std::string& url) {
    if (auto opened = open_url(url); !opened) log_line("open link: ", opened.error().to_string());
}

// The folder is made when missing: during a move's hold that would bring
// back the old root the move takes away, so the player is told to wait.
void open_instance_folder(AppCore& core, const std::string& id) {
    if (refused_while_moving(core)) return;
    // An id that gives no folder ends the request without a message.
    const auto dir = instance_dir(core.data, id);
    if (!dir) return;
    (void)create_private_dirs(*dir);
    core.open_in_background(*dir, "Не удалось открыть папку");
}

// Creates nothing, so unlike the folder above it does not ask about a move.
void open_game_log(AppCore& core, const std::string& id) {
    const auto dir = instance_dir(core.data, id);
    if (!dir) return;
    core.open_in_background(*dir / "profile" / "minecraft.log", "Не удалось открыть лог игры");
}

// The update toast's restart: never while a game runs (the player is told
// why and the toast stays); otherwise into the staged build, off the GUI
// thread.
void restart_for_update(AppParts& p) {
    // Asked before the game check: with a move and a running game at once, the player reads the
    // move's reason.
    if (refused_while_moving(p.core)) return;
    if (p.play.game_held()) {
        p.core.status_text = "Обновление установится после закрытия игры";
        return;
    }
    p.updates.restart(p.core);
}

} // namespace

// The intent is taken by value and its branches get plain references, so they can move strings out
// of it instead of copying.
void apply_intent(LauncherApp& app, Intent intent) {
    assert_gui_thread("apply_intent");
    AppParts p(app);
    AppCore& core = p.core;
    // The context refers to the core and the session rather than owning them, so it is built
    // afresh for each call and must not be kept after it.
    auto friends = [&](auto&& fn) {
        FriendsContext cx = p.friends_context();
        fn(cx);
    };
    auto capes = [&](auto&& fn) {
        CapesContext cx = p.capes_context();
        fn(cx);
    };
    // There is no catch-all branch, so an intent type added without a handler does not compile.
    std::visit(
        Overloaded{
            [&](intent::LogIn& i) {
                p.session.start_login(core, std::move(i.username), std::move(i.password),
                                      i.remember);
            },
            [&](intent::Register& i) {
                p.session.start_register(core, std::move(i.username), std::move(i.email),
                                         std::move(i.password));
            },
            [&](intent::ShowLoginError& i) { p.session.show_login_error(std::move(i.text)); },
            [&](intent::ShowRegisterError& i) { p.session.show_register_error(std::move(i.text)); },
            [&](intent::OpenRegister&) {
                p.session.open_register();
                p.window.show_page(Page::Register);
            },
            [&](intent::BackToLogin&) {
                p.session.back_to_login();
                p.window.show_page(Page::Login);
            },
            [&](intent::LogOut&) { log_out(p); },
            [&](intent::Navigate& i) { p.window.show_page(i.page); },
            [&](intent::Select& i) { p.instances.select(core, std::move(i.id)); },
            [&](intent::OpenServer& i) { p.instances.open(core, std::move(i.id)); },
            [&](intent::CloseServer&) { p.instances.close(); },
            [&](intent::RetryInstances&) { p.instances.retry(core); },
            [&](intent::Play&) {
                // A game, a sync or a repair writes into the install root.
                if (refused_while_moving(core)) return;
                PlayContext cx = p.play_context();
                p.play.press(cx);
            },
            [&](intent::Cancel&) {
                PlayContext cx = p.play_context();
                // The play may have ended between the click and this frame; such a late cancel
                // does nothing. Stop below is guarded in the same way by the running game.
                if (p.play.busy()) p.play.cancel(cx);
            },
            [&](intent::Stop&) {
                PlayContext cx = p.play_context();
                if (p.play.game_running()) p.play.stop(cx);
            },
            [&](intent::Reinstall&) { p.window.set_reinstall_confirm(true); },
            [&](intent::CloseReinstallConfirm&) { p.window.set_reinstall_confirm(false); },
            [&](intent::ConfirmReinstall&) {
                // Asked at the confirmation, since a move may have begun while the question was
                // open. The question is closed as well, so it does not stay up over a refused
                // action.
                if (refused_while_moving(core)) {
                    p.window.set_reinstall_confirm(false);
                    return;
                }
                confirm_reinstall(app);
            },
            [&](intent::OpenLogoutConfirm&) {
                // Without a session there is nothing to leave, so no question opens.
                if (p.session.view().session) p.window.set_logout_confirm(true);
            },
            [&](intent::CloseLogoutConfirm&) { p.window.set_logout_confirm(false); },
            [&](intent::OpenWallet&) {
                // The wallet has no page of its own: it is a tab of the profile, so both the page
                // and the tab are set.
                p.window.show_page(Page::Profile);
                p.account_page.select_tab(ProfileTab::Wallet, core.clock.now());
            },
            [&](intent::SelectProfileTab& i) {
                p.account_page.select_tab(i.tab, core.clock.now());
            },
            [&](intent::RefreshAccountSection& i) { p.account_page.mark_stale(i.section); },
            [&](intent::ChangeEmail& i) {
                // No log-in check is made here: the session is handed on as it is, present or not.
                p.account_page.change_email(core, p.session.view().session, i.email);
            },
            [&](intent::ChangePassword& i) {
                p.account_page.change_password(core, p.session.view().session, std::move(i.current),
                                               std::move(i.new_password), std::move(i.repeat));
            },
            [&](intent::ShowProfileNotice& i) {
                p.account_page.show_notice(core, std::move(i.text), i.is_error);
            },
            [&](intent::RevokeOtherSessions&) {
                p.account_page.revoke_other_sessions(core, p.session.view().session);
            },
            [&](intent::ToggleOverlayPanel&) { p.window.toggle_overlay(core); },
            [&](intent::SetOverlayMode& i) { p.window.set_overlay_mode(core, i.on); },
            [&](intent::HotkeyPressed&) { p.window.hotkey_pressed(); },
            [&](intent::CloseWindow&) { p.window.close(core); },
            [&](intent::ShowWindow&) { p.window.show(core); },
            [&](intent::Quit&) { p.window.request_quit(); },
            [&](intent::RestartForUpdate&) { restart_for_update(p); },
            [&](intent::CheckForUpdates&) { p.updates.check_for_updates(); },
            [&](intent::Skin& i) {
                // Skin and setting intents each wrap a command that their slice interprets, so a
                // new command needs no branch here.
                SkinsContext cx = p.skins_context();
                p.skins.apply(cx, std::move(i.command));
            },
            [&](intent::Setting& i) {
                SettingsContext cx = p.settings_context();
                p.settings.apply(cx, std::move(i.command));
            },
            [&](intent::DismissUpdateToast&) { p.updates.dismiss_toast(); },
            [&](intent::RefreshFriends&) {
                friends([&](FriendsContext& cx) { p.friends.refresh(cx); });
            },
            [&](intent::RetryFriends&) {
                // A refresh gives way to a friends job that is already running, while a retry
                // drops that job and starts again.
                friends([&](FriendsContext& cx) { p.friends.retry(cx); });
            },
            [&](intent::DismissCapeReminder&) { p.capes.dismiss_reminder(core); },
            [&](intent::SendFriendRequest& i) {
                // The inner lambda runs before the helper returns, so moving the nickname out
                // through the reference is sound.
                friends(
                    [&](FriendsContext& cx) { p.friends.send_request(cx, std::move(i.nickname)); });
            },
            [&](intent::AcceptFriend& i) {
                friends([&](FriendsContext& cx) { p.friends.accept(cx, i.request_id); });
            },
            [&](intent::RejectFriend& i) {
                friends([&](FriendsContext& cx) { p.friends.reject(cx, i.request_id); });
            },
            [&](intent::RemoveFriend& i) {
                // This id is compared with the user ids in the friends list, while accept and
                // reject take the id of a request; the two are not interchangeable.
                friends([&](FriendsContext& cx) { p.friends.remove(cx, i.friend_id); });
            },
            [&](intent::TopUp& i) {
                p.wallet.request_topup(core, p.session.view().session, std::move(i.amount));
            },
            [&](intent::OpenPaymentLink&) { p.wallet.open_payment_link(); },
            [&](intent::ClosePayment&) { p.wallet.close_payment(); },
            [&](intent::OrderCapeRub& i) {
                capes([&](CapesContext& cx) { p.capes.order_rub(cx, i.origin); });
            },
            [&](intent::RenewCapeVispa& i) {
                capes([&](CapesContext& cx) { p.capes.renew_vispa(cx, i.origin); });
            },
            [&](intent::RetryCapeInfo&) { p.capes.refetch(); },
            [&](intent::OpenLink& i) { open_link(i.url); },
            [&](intent::OpenInstanceFolder& i) { open_instance_folder(core, i.id); },
            [&](intent::OpenGameLog& i) { open_game_log(core, i.id); },
            [&](intent::HandInContent& i) { p.content.want(core, std::move(i.wants)); },
        },
        intent);
}

} // namespace ezu::app
