/*
 * Answers read-only questions about the application's state. The member accessors reach through
 * `s_` into the slices and the shared core, while the free queries, which have no access to `s_`,
 * go through `AppParts` or the public accessors. Nothing is cached here, so each call reflects the
 * state at that moment. `s_` is dereferenced without a check, and returned references must not
 * outlive the application object.
 */
#include "app/app.h"

#include <fmt/format.h>

#include "app/parts.h"
#include "backend/content.h"

namespace ezu::app {

const WindowView& LauncherApp::window_state() const {
    return s_->window.view();
}
const StartupBoard& LauncherApp::board() const {
    return s_->window.board();
}
const SessionView& LauncherApp::session() const {
    return s_->session.view();
}
const InstancesView& LauncherApp::instances() const {
    return s_->instances.view();
}
// Returned by value, unlike the other views, so a caller that needs several fields to agree should
// keep one result instead of calling again.
PlayView LauncherApp::play() const {
    return s_->play.view();
}
const UpdatesView& LauncherApp::updates() const {
    return s_->updates.view();
}
const AccountView& LauncherApp::account() const {
    return s_->account.view();
}
const FriendsView& LauncherApp::friends() const {
    return s_->friends.view();
}
const WalletView& LauncherApp::wallet() const {
    return s_->wallet.view();
}
const CapesView& LauncherApp::capes() const {
    return s_->capes.view();
}
const ContentView& LauncherApp::content() const {
    return s_->content.view();
}
const AccountPageView& LauncherApp::account_page() const {
    return s_->account_page.view();
}
const SettingsView& LauncherApp::settings() const {
    return s_->settings.view();
}
const SkinsView& LauncherApp::skins() const {
    return s_->skins.view();
}
const Config& LauncherApp::config() const {
    return s_->core.config;
}
const std::string& LauncherApp::status_text() const {
    return s_->core.status_text.text();
}
// Measure an age against `clock()`, not the system's steady clock: under a fake clock the two
// would not agree.
std::optional<std::chrono::steady_clock::time_point> LauncherApp::status_changed_at() const {
    return s_->core.status_text.changed_at();
}
const std::filesystem::path& LauncherApp::data_dir() const {
    return s_->core.data;
}
// A const method can hand out a mutable clock because constness of the `unique_ptr` does not
// extend to what it points to.
Clock& LauncherApp::clock() const {
    return s_->core.clock;
}
const FrameStats& LauncherApp::frame_stats() const {
    return s_->frame_stats;
}
Wake LauncherApp::wake_fn() const {
    return s_->core.jobs.wake_fn();
}

std::string default_profile_name() {
    return "main";
}

// The result is null for an empty list, so test it before reading.
const InstanceInfo* selected_instance(const LauncherApp& app) {
    return AppParts::instances_of(app).selected();
}

bool login_pending(const LauncherApp& app) {
    return AppParts::session_of(app).pending();
}

// While the session is still choosing a service the list counts as pending even if no fetch is
// running, so a page does not take the not yet requested list for an empty one.
bool instances_pending(const LauncherApp& app) {
    return AppParts::instances_of(app).fetching() || AppParts::session_of(app).choosing_service();
}

bool access_pending(const LauncherApp& app) {
    return AppParts::instances_of(app).access_pending();
}

bool play_busy(const LauncherApp& app) {
    return AppParts::play_of(app).busy();
}

bool play_cancellable(const LauncherApp& app) {
    return AppParts::play_of(app).view().cancellable();
}

// The base address is read from the configuration on each call, so an address built earlier does
// not follow a later change of `backend_url`.
std::string content_picture_url(const LauncherApp& app, std::string_view url) {
    return absolute_image_url(app.config().backend_url, url);
}

std::string content_file_url(const LauncherApp& app, std::string_view instance_id,
                             std::string_view path) {
    return instance_file_url(app.config().backend_url, instance_id, path);
}

PlayState play_state(const LauncherApp& app) {
    return AppParts::play_of(app).state();
}

std::optional<std::string> play_instance(const LauncherApp& app) {
    return AppParts::play_of(app).instance();
}

} // namespace ezu::app
