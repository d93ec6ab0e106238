#include "app/app.h"

#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "core/log.h"
#include "core/worker.h"

namespace ezu::app {

std::string default_profile_name() {
    return "main";
}

const InstanceInfo* selected_instance(const LauncherApp& app) {
    if (app.selected_id) {
        for (const auto& i : app.instance_list) {
            if (i.id == *app.selected_id) return &i;
        }
    }
    return app.instance_list.empty() ? nullptr : &app.instance_list.front();
}

void select_instance(LauncherApp& app, std::string id) {
    app.selected_id = id;
    app.config.selected_instance = std::move(id);
    save_config_or_report(app);
    app.access_checked_at.reset();
}

void save_config_or_report(LauncherApp& app) {
    if (auto saved = save_config(app.config); !saved) {
        app.status_text = fmt::format("Не удалось сохранить config: {}", saved.error().to_string());
    }
}

AppEnv app_env(LauncherApp& app) {
    const InstanceInfo* selected = selected_instance(app);
    WindowPort* window = &app.window;
    return AppEnv{
        .clock = app.clock,
        .config = app.config,
        .session = app.session,
        .page = app.page,
        .status_text = app.status_text,
        .selected_id = selected != nullptr ? std::optional(selected->id) : std::nullopt,
        .game_running = app.game_process.has_value(),
        .repaint = app.window.repaint_handle(),
        .repaint_after =
            [window](std::chrono::milliseconds d) { window->request_repaint_after(d); },
        .save_config_or_report = [&app] { save_config_or_report(app); },
    };
}

void restart_into(const std::filesystem::path& exe) {
    SpawnRequest request;
    request.program = exe;
    request.stdout_fd = 1;
    request.stderr_fd = 2;
    if (auto child = spawn_process(request); !child) {
        log_line("",
                 fmt::format("restart into {}: {}", exe.native(), child.error().error.to_string()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::_Exit(0);
}

} // namespace ezu::app
