#include "app/app.h"

#include "updater/apply.h"
#include "updater/release.h"

#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "core/log.h"
#include "core/worker.h"
#include "sync/events.h"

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

bool login_pending(const LauncherApp& app) {
    return app.auth_rx.has_value() || app.token_load_rx.has_value() || app.race_rx.has_value();
}

bool instances_pending(const LauncherApp& app) {
    return app.instances_rx.has_value() || app.race_rx.has_value();
}

bool access_pending(const LauncherApp& app) {
    return app.access_rx.has_value() || !app.access_checked_at.has_value();
}

bool play_busy(const LauncherApp& app) {
    const PlayPhase& p = app.play.phase;
    return std::holds_alternative<road::Syncing>(p) || std::holds_alternative<road::Scanning>(p) ||
           std::holds_alternative<road::Verifying>(p) || std::holds_alternative<road::Launching>(p);
}

PlayState play_state(const LauncherApp& app) {
    return std::visit(
        [](const auto& phase) -> PlayState {
            using P = std::decay_t<decltype(phase)>;
            if constexpr (std::is_same_v<P, road::Idle>) {
                return play::Idle{};
            } else if constexpr (std::is_same_v<P, road::Syncing>) {
                return phase.shown;
            } else if constexpr (std::is_same_v<P, road::Scanning> ||
                                 std::is_same_v<P, road::Verifying>) {
                return play::Verifying{};
            } else if constexpr (std::is_same_v<P, road::Launching>) {
                return play::Launching{};
            } else if constexpr (std::is_same_v<P, road::Running>) {
                return play::Running{phase.pid};
            } else {
                return play::Failed{phase.text, phase.detail};
            }
        },
        app.play.phase);
}

std::optional<std::string> play_instance(const LauncherApp& app) {
    if (std::holds_alternative<road::Idle>(app.play.phase)) return std::nullopt;
    return app.play.instance;
}

std::string play_state_text(const PlayState& state) {
    if (auto* p = std::get_if<play::Preparing>(&state))
        return fmt::format("подготовка: {}", p->text);
    if (auto* d = std::get_if<play::Downloading>(&state)) {
        const SyncProgress& p = d->progress;
        return fmt::format("загрузка: {}/{} файлов, {} из {}", p.files_done, p.files_total,
                           format_size(p.bytes_done), format_size(p.bytes_total));
    }
    if (is<play::Verifying>(state)) return "проверка файлов…";
    if (is<play::Launching>(state)) return "запуск…";
    if (auto* r = std::get_if<play::Running>(&state))
        return fmt::format("игра запущена (pid {})", r->pid);
    if (auto* f = std::get_if<play::Failed>(&state)) return fmt::format("ошибка: {}", f->text);
    return {};
}

void select_instance(LauncherApp& app, std::string id) {
    app.selected_id = id;
    app.config.selected_instance = std::move(id);
    save_config_or_report(app);
    app.access_checked_at.reset();
}

void save_config_or_report(LauncherApp& app) {
    auto saver = app.config_saver;
    {
        std::lock_guard lock(saver->mutex);
        saver->pending = app.config;
        if (saver->writing) return;
        saver->writing = true;
    }
    auto job = app.jobs.run<void>("ezu-config-save",
                                  [saver, data = app.data](std::stop_token) -> Result<void> {
                                      Result<void> last;
                                      for (;;) {
                                          Config snapshot;
                                          {
                                              std::lock_guard lock(saver->mutex);
                                              if (!saver->pending) {
                                                  saver->writing = false;
                                                  return last;
                                              }
                                              snapshot = std::move(*saver->pending);
                                              saver->pending.reset();
                                          }
                                          last = save_config(data, snapshot);
                                      }
                                  });
    // The answer is read by the state update, which shows a failure.
    app.config_save_rx.push_back(std::move(job.rx));
}

void forget_token(LauncherApp& app) {
    (void)app.jobs.run<void>("ezu-token-delete", [store = app.tokens](std::stop_token) {
        store->remove();
        return Result<void>();
    });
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
        .game_running = std::holds_alternative<road::Running>(app.play.phase),
        .jobs = app.jobs,
        .repaint_after =
            [window](std::chrono::milliseconds d) { window->request_repaint_after(d); },
        .save_config_or_report = [&app] { save_config_or_report(app); },
        .forget_token = [&app] { forget_token(app); },
    };
}

Result<void> restart_into(const std::filesystem::path& exe) {
    SpawnRequest request;
    request.program = exe;
    request.stdout_fd = 1;
    request.stderr_fd = 2;
    auto child = spawn_process(request);
    if (!child) {
        Error error = child.error().error;
        log_line("", fmt::format("restart into {}: {}", exe.native(), error.to_string()));
        return std::unexpected(
            std::move(error).context(fmt::format("restart into {}", exe.native())));
    }
    // The new copy runs on its own; this one ends without unwinding, as a
    // restart leaves nothing of it to clean up.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::_Exit(0);
}

void restart_for_update(LauncherApp& app) {
    const bool game_running =
        std::holds_alternative<road::Running>(app.play.phase) || app.stopping_game.has_value();
    if (game_running) {
        app.status_text = "Обновление установится после закрытия игры";
        return;
    }
    auto site = updater::locate_site();
    if (!site) {
        log_line("", fmt::format("restart_for_update: {}", site.error().to_string()));
        app.status_text =
            fmt::format("Не удалось перезапустить лаунчер: {}", site.error().to_string());
        return;
    }
    // Returns only when the restart did not happen.
    if (auto restarted = updater::restart_to_staged(*site, [game_running] { return game_running; });
        !restarted) {
        app.status_text =
            fmt::format("Не удалось перезапустить лаунчер: {}", restarted.error().to_string());
    }
}

} // namespace ezu::app
