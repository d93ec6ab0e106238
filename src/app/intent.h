// What a user (through a page, the command line or a test) can ask of the
// application. An intent is a plain value: pages add intents to the frame's
// list and the frame driver applies them, in order, before the state
// update, so nothing outside src/app ever changes the application object.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "app/view/account_page.h"
#include "app/view/capes.h"
#include "app/view/content.h"
#include "app/view/page.h"
#include "app/view/settings.h"
#include "app/view/skins.h"

namespace ezu::app {

class LauncherApp;

namespace intent {
struct LogIn {
    std::string username;
    std::string password;
    bool remember = false;
};
struct Register {
    std::string username;
    std::string email;
    std::string password;
    std::string password_repeat;
};
// A local check of a form failed: its text goes where the service's
// answers go, and nothing is sent.
struct ShowLoginError {
    std::string text;
};
struct ShowRegisterError {
    std::string text;
};
// From the log-in card to a fresh registration card (no error, not busy).
struct OpenRegister {};
// From the registration card back to the log-in card; its error goes.
struct BackToLogin {};
struct LogOut {};
struct Navigate {
    Page page;
};
struct Select {
    std::string id;
};
struct OpenServer {
    std::string id;
};
struct CloseServer {};
// The retry of a failed instance-list fetch: the error goes and the list
// is asked for anew.
struct RetryInstances {};
// The play button: starts a play, cancels one under way, stops a running
// game, or plays again after a failure.
struct Play {};
struct Cancel {};
struct Stop {};
// The full reinstall: asks for confirmation first.
struct Reinstall {};
struct CloseReinstallConfirm {};
// The reinstall dialog's confirmation.
struct ConfirmReinstall {};
// The log-out button opens its confirmation; LogOut is the confirmation.
struct OpenLogoutConfirm {};
struct CloseLogoutConfirm {};
// The account card's "+": the account page on its wallet tab.
struct OpenWallet {};
// The overlay's hide button: its panel off (or on again).
struct ToggleOverlayPanel {};
// The in-game overlay's mode on or off (off restores the window's size).
struct SetOverlayMode {
    bool on = false;
};
// A press of the in-game hot key.
struct HotkeyPressed {};
// The window's close button, or the window system's close request: hides
// the window to the tray, or ends the window loop when there is no tray.
struct CloseWindow {};
// The tray menu's "open" and the window found shown again.
struct ShowWindow {};
// The tray menu's quit, and the ban screen's button: the window loop ends
// between frames, so no file is left half written.
struct Quit {};
// The update toast's restart into the build that is ready.
struct RestartForUpdate {};
struct CheckForUpdates {};
struct DismissUpdateToast {};
struct RefreshFriends {};
// The friends failure card's "Повторить": the load starts over.
struct RetryFriends {};
struct SendFriendRequest {
    std::string nickname;
};
struct AcceptFriend {
    int64_t request_id = 0;
};
struct RejectFriend {
    int64_t request_id = 0;
};
struct RemoveFriend {
    int64_t friend_id = 0;
};
struct TopUp {
    // As typed; the same parse as the form's (sign, ASCII digits).
    std::string amount;
};
// The account page: a tab, a section fetched again ("Обновить", a retry),
// and its three forms. The forms carry their fields as typed; what cannot
// be right is not sent.
struct SelectProfileTab {
    ProfileTab tab = ProfileTab::Overview;
};
struct RefreshAccountSection {
    AccountSection section = AccountSection::Me;
};
struct ChangeEmail {
    std::string email;
};
struct ChangePassword {
    std::string current;
    std::string new_password;
    std::string repeat;
};
struct RevokeOtherSessions {};
// A notice of the account page for what the page did itself (a copy).
struct ShowProfileNotice {
    std::string text;
    bool is_error = false;
};
struct OpenPaymentLink {};
struct ClosePayment {};
struct OrderCapeRub {
    CapeOrigin origin = CapeOrigin::AccountPage;
};
struct RenewCapeVispa {
    CapeOrigin origin = CapeOrigin::AccountPage;
};
struct RetryCapeInfo {};
// "Позже" or Escape on the cape-expiry reminder.
struct DismissCapeReminder {};
// A link from the service (a media item, a news link): opened in the
// browser only when it is an http or https link.
struct OpenLink {
    std::string url;
};
// The instance's install folder, made when missing, in the file manager.
struct OpenInstanceFolder {
    std::string id;
};
// What the settings page asks of its slice.
struct Setting {
    SettingCommand command;
};
// What the skin cards ask of the skins slice.
struct Skin {
    SkinCommand command;
};
// The instance's game log, when there is one.
struct OpenGameLog {
    std::string id;
};
// What the window showed in a frame and needs from the content slice:
// server content, pictures, videos, the custom background.
struct HandInContent {
    ContentWants wants;
};
} // namespace intent

using Intent = std::variant<
    intent::LogIn, intent::Register, intent::ShowLoginError, intent::ShowRegisterError,
    intent::OpenRegister, intent::BackToLogin, intent::LogOut, intent::Navigate, intent::Select,
    intent::OpenServer, intent::CloseServer, intent::Play, intent::Cancel, intent::Stop,
    intent::Reinstall, intent::CloseReinstallConfirm, intent::SetOverlayMode, intent::HotkeyPressed,
    intent::CheckForUpdates, intent::DismissUpdateToast, intent::RefreshFriends,
    intent::RetryFriends, intent::DismissCapeReminder, intent::SendFriendRequest,
    intent::AcceptFriend, intent::RejectFriend, intent::RemoveFriend, intent::TopUp,
    intent::OpenPaymentLink, intent::ClosePayment, intent::OrderCapeRub, intent::RenewCapeVispa,
    intent::RetryCapeInfo, intent::CloseWindow, intent::ShowWindow, intent::Quit,
    intent::RestartForUpdate, intent::ConfirmReinstall, intent::OpenLogoutConfirm,
    intent::CloseLogoutConfirm, intent::OpenWallet, intent::ToggleOverlayPanel,
    intent::RetryInstances, intent::OpenLink, intent::OpenInstanceFolder, intent::OpenGameLog,
    intent::HandInContent, intent::SelectProfileTab, intent::RefreshAccountSection,
    intent::ChangeEmail, intent::ChangePassword, intent::RevokeOtherSessions,
    intent::ShowProfileNotice, intent::Setting, intent::Skin>;

// Applies one intent on the GUI thread. Never blocks: whatever it starts
// runs as a job whose answer a later state update takes.
void apply_intent(LauncherApp& app, Intent intent);

} // namespace ezu::app
