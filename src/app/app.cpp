#include "app/app.h"

#include <fmt/format.h>

#include "app/parts.h"
#include "backend/content.h"

namespace ezu::app {

std::string default_profile_name() {
    return "main";
}

const InstanceInfo* selected_instance(const LauncherApp& app) {
    return AppParts::instances_of(app).selected();
}

bool login_pending(const LauncherApp& app) {
    return AppParts::session_of(app).pending();
}

bool instances_pending(const LauncherApp& app) {
    return AppParts::instances_of(app).fetching() || AppParts::session_of(app).choosing_service();
}

bool access_pending(const LauncherApp& app) {
    return AppParts::instances_of(app).access_pending();
}

bool play_busy(const LauncherApp& app) {
    return app.play().busy();
}

std::string content_picture_url(const LauncherApp& app, std::string_view url) {
    return absolute_image_url(app.config().backend_url, url);
}

std::string content_file_url(const LauncherApp& app, std::string_view instance_id,
                             std::string_view path) {
    return instance_file_url(app.config().backend_url, instance_id, path);
}

PlayState play_state(const LauncherApp& app) {
    return app.play().state();
}

std::optional<std::string> play_instance(const LauncherApp& app) {
    return app.play().instance();
}

void AppParts::with_account_env(const std::function<void(AppEnv&)>& fn) {
    // The account works on copies of what belongs to other slices; what it
    // changed goes back through their own operations.
    std::optional<LoginResponse> account_session = session.view().session;
    Page page = window.view().page;
    const InstanceInfo* selected = instances.selected();
    WindowPort* port = &core.window;
    AppCore* shared = &core;
    AppEnv env{
        .clock = core.clock,
        .config = core.config,
        .session = account_session,
        .page = page,
        .status_text = core.status_text,
        .selected_id = selected != nullptr ? std::optional(selected->id) : std::nullopt,
        .game_running = play.game_running(),
        .jobs = core.jobs,
        .repaint_after = [port](std::chrono::milliseconds d) { port->request_repaint_after(d); },
        .save_config_or_report = [shared] { shared->save_config(); },
        .forget_token = [shared] { shared->forget_token(); },
        .skin_model = skins.model_field(),
        .clients = core.clients,
    };
    fn(env);
    if (session.view().session && !account_session) session.drop_session();
    if (page != window.view().page) window.show_page(page);
}

} // namespace ezu::app
