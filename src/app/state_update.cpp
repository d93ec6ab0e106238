#include "app/state_update.h"

#include <fmt/format.h>

#include "app/play.h"
#include "backend/token_store.h"
#include "core/log.h"
#include "core/text.h"
#include "updater/telemetry.h"

namespace ezu::app {

namespace {

using namespace std::chrono_literals;

constexpr auto kRefetchInterval = 30s;

template <class... F> struct Overloaded : F... { using F::operator()...; };

// Time since `at`, never negative.
std::chrono::nanoseconds elapsed_since(TimePoint now, TimePoint at) {
    return now > at ? now - at : std::chrono::nanoseconds(0);
}

// A 30-second job is due strictly after the interval.
bool due(TimePoint now, const std::optional<TimePoint>& at) {
    return !at || elapsed_since(now, *at) > kRefetchInterval;
}

// Applies one start-up (or requested) update check message; false once the
// channel is to be read no more.
bool apply_update_event(LauncherApp& app, UpdaterEvent event) {
    return std::visit(Overloaded{
                          [&](updater_event::Status& e) {
                              app.update_status = std::move(e.text);
                              return true;
                          },
                          [&](updater_event::Progress& e) {
                              app.update_progress = std::pair(e.done, e.total);
                              return true;
                          },
                          [&](updater_event::NoUpdate&) {
                              app.update_checking = false;
                              app.update_status = std::exchange(app.update_check_by_user, false)
                                                      ? "✓ Уже последняя версия"
                                                      : "";
                              return true;
                          },
                          [&](updater_event::Restart& e) -> bool {
                              app.update_rx.reset();
                              restart_into(e.exe);
                          },
                          [&](updater_event::Failed& e) {
                              app.update_checking = false;
                              app.update_status = fmt::format("Обновление пропущено: {}", e.text);
                              app.update_check_by_user = false;
                              app.update_rx.reset();
                              return false;
                          },
                          [&](updater_event::Ready& e) {
                              if (std::exchange(app.update_check_by_user, false)) {
                                  app.update_status = fmt::format(
                                      "✓ Обновление {} готово — перезапустите лаунчер", e.version);
                              }
                              app.update_ready_version = std::move(e.version);
                              app.update_toast = true;
                              app.update_toast_dismissed = false;
                              return true;
                          },
                          [&](updater_event::Note&) { return true; },
                      },
                      event);
}

void apply_bg_update_event(LauncherApp& app, UpdaterEvent& event) {
    if (auto* ready = std::get_if<updater_event::Ready>(&event)) {
        log_line("bg-updater: ", fmt::format("staged {}, ждём перезапуск", ready->version));
        app.update_ready_version = std::move(ready->version);
        app.update_toast = true;
        app.update_toast_dismissed = false;
    } else if (auto* failed = std::get_if<updater_event::Failed>(&event)) {
        log_line("bg-updater: ", failed->text);
    }
}

void repair_selection(LauncherApp& app) {
    for (const auto& i : app.instance_list) {
        if (app.selected_id && i.id == *app.selected_id) return;
    }
    app.selected_id =
        app.instance_list.empty() ? std::nullopt : std::optional(app.instance_list.front().id);
}

// The name the log-in form remembers after a success.
std::string remembered_name(const LauncherApp& app, const LoginResponse& answer) {
    if (!answer.display_username.empty()) return answer.display_username;
    std::string_view typed = trim_unicode(app.login_username);
    if (!typed.empty()) return std::string(typed);
    return answer.minecraft_username;
}

void auth_succeeded(LauncherApp& app, LoginResponse answer) {
    const bool remember = app.auth_mode == AuthMode::Register ||
                          app.auth_mode == AuthMode::Restoring ||
                          (app.auth_mode == AuthMode::Login && app.remember_me);
    if (remember) {
        app.config.remember_username = remembered_name(app, answer);
        app.remember_me = true;
    } else {
        app.config.remember_username.reset();
    }
    if (auto saved = token_store_save(answer.token); !saved) {
        log_line("[ token_store ] ",
                 fmt::format("token not kept for the next start: {}", saved.error().to_string()));
    }
    remove_legacy_token_file();
    // A token of an old configuration would otherwise come back at the next load.
    app.config.last_token.reset();
    save_config_or_report(app);

    app.login_password.clear();
    app.login_error.reset();
    app.login_busy = false;
    if (!answer.display_username.empty()) app.login_username = answer.display_username;
    app.register_fields = RegisterFields{};

    app.session = std::move(answer);
    if (auto telemetry = telemetry_current()) {
        std::lock_guard lock(telemetry->mutex);
        telemetry->upload_token = app.session->token;
    }
    app.page = Page::Home;
    app.status_text = "Авторизация успешна";

    // The previous account's cape state goes; the device report and the
    // skin information of the new one start.
    AppEnv env = app_env(app);
    app.account.on_logged_in(env, app.device_fingerprint);
}

} // namespace

void update_updater_events(LauncherApp& app) {
    while (app.update_rx) {
        auto got = app.update_rx->try_recv();
        if (std::holds_alternative<ChannelEmpty>(got)) {
            app.window.request_repaint_after(120ms);
            break;
        }
        if (std::holds_alternative<ChannelClosed>(got)) {
            app.update_checking = false;
            app.update_rx.reset();
            break;
        }
        if (!apply_update_event(app, std::move(std::get<UpdaterEvent>(got)))) break;
    }
    while (app.bg_update_rx) {
        auto got = app.bg_update_rx->try_recv();
        if (std::holds_alternative<ChannelEmpty>(got)) break;
        if (std::holds_alternative<ChannelClosed>(got)) {
            app.bg_update_rx.reset();
            break;
        }
        apply_bg_update_event(app, std::get<UpdaterEvent>(got));
    }
}

void update_instance_list(LauncherApp& app) {
    const TimePoint now = app.clock.now();
    if (app.session && !app.instances_rx && app.instances_fetched_at &&
        elapsed_since(now, *app.instances_fetched_at) > kRefetchInterval) {
        app.instances_rx = start_instance_list_fetch(app.config.backend_url);
        app.instances_fetched_at = now;
    }
    if (!app.instances_rx) return;
    auto got = app.instances_rx->try_recv();
    if (std::holds_alternative<ChannelEmpty>(got)) {
        app.window.request_repaint_after(150ms);
        return;
    }
    if (auto* answer = std::get_if<InstanceListResult>(&got)) {
        if (*answer) {
            app.instance_list = std::move(**answer);
            app.instances_error.reset();
            repair_selection(app);
        } else {
            app.instances_error = answer->error().to_string();
        }
    }
    app.instances_rx.reset();
}

void update_instance_access(LauncherApp& app) {
    const TimePoint now = app.clock.now();
    if (app.session && !app.access_rx && due(now, app.access_checked_at)) {
        if (const InstanceInfo* inst = selected_instance(app)) {
            auto [tx, rx] = make_channel<InstanceAccessResult>();
            app.access_rx = std::move(rx);
            app.access_checked_at = now;
            InstanceAccessJob job{.tx = std::move(tx),
                                  .base_url = app.config.backend_url,
                                  .instance_id = inst->id,
                                  .token = app.session->token};
            spawn_detached(
                "", [job = std::move(job)]() mutable { instance_access_worker(std::move(job)); });
        }
    }
    if (!app.access_rx) return;
    auto got = app.access_rx->try_recv();
    if (std::holds_alternative<ChannelEmpty>(got)) {
        app.window.request_repaint_after(200ms);
        return;
    }
    if (auto* answer = std::get_if<InstanceAccessResult>(&got); answer && answer->access) {
        app.access[answer->instance_id] = std::move(*answer->access);
    }
    app.access_rx.reset();
}

void update_server_status(LauncherApp& app) {
    const TimePoint now = app.clock.now();
    if (!app.instance_list.empty() && !app.ping_rx && due(now, app.ping_at)) {
        std::vector<PingEntry> entries;
        for (const auto& i : app.instance_list) {
            if (!trim_unicode(i.server_addr).empty()) entries.push_back({i.id, i.server_addr});
        }
        auto [tx, rx] = make_channel<ServerStatus>();
        app.ping_rx = std::move(rx);
        spawn_detached("ezu-mc-ping", [tx = std::move(tx), entries = std::move(entries)]() mutable {
            mc_ping_worker(std::move(tx), std::move(entries));
        });
        app.ping_at = now;
    }
    while (app.ping_rx) {
        auto got = app.ping_rx->try_recv();
        if (std::holds_alternative<ChannelEmpty>(got)) {
            app.window.request_repaint_after(500ms);
            break;
        }
        if (std::holds_alternative<ChannelClosed>(got)) {
            app.ping_rx.reset();
            break;
        }
        auto& status = std::get<ServerStatus>(got);
        std::string id = status.instance_id;
        app.server_status.insert_or_assign(std::move(id), std::move(status));
    }
}

void drain_hotkey(LauncherApp& app) {
    if (!app.hotkey_rx) return;
    // The receiving end is kept when closed: the listener lives as long as
    // the process, and a closed channel only means it is gone.
    uint64_t toggles = 0;
    while (std::holds_alternative<HotkeyToggle>(app.hotkey_rx->try_recv()))
        ++toggles;
    // Two presses between frames cancel out: toggling once per press would
    // show the panel and then leave the window marked hidden while shown.
    if (toggles % 2 == 1) toggle_compact_mode(app);
}

void toggle_compact_mode(LauncherApp& app) {
    if (!app.compact_mode) return;
    app.compact_panel = !app.compact_panel;
    if (!app.compact_panel) {
        // The hot key has hidden the window itself.
        app.window_visible = false;
        return;
    }
    app.window.resize(380, 520);
    app.window.show();
    app.window_visible = true;
    app.window.request_repaint();
}

void leave_compact_mode(LauncherApp& app) {
    app.compact_mode = false;
    app.compact_panel = false;
    auto [w, h] = app.compact_saved_size.value_or(std::pair(1180.0f, 700.0f));
    app.window.resize(w, h);
    app.compact_saved_size.reset();
}

void start_login(LauncherApp& app, std::string password) {
    auto [tx, rx] = make_channel<AuthReply>();
    app.auth_rx = std::move(rx);
    app.auth_mode = AuthMode::Login;
    app.login_busy = true;
    app.login_error.reset();
    spawn_detached("", [tx = std::move(tx), url = app.api_base,
                        user = std::string(trim_unicode(app.login_username)),
                        password = std::move(password)]() mutable {
        login_worker(std::move(tx), std::move(url), std::move(user), std::move(password));
    });
}

void show_auth_error(LauncherApp& app, Error failure) {
    switch (app.auth_mode) {
    case AuthMode::Login:
    case AuthMode::Idle:
        app.login_busy = false;
        app.login_error = failure.message();
        break;
    case AuthMode::Register:
        app.register_fields.busy = false;
        app.register_fields.error = failure.message();
        break;
    case AuthMode::Restoring:
        if (failure.kind() == ErrorKind::Rejected) {
            token_store_delete();
            remove_legacy_token_file();
            save_config_or_report(app);
        } else {
            // The service could not be asked: the token may well be good,
            // so it stays for the next start, and the log-in shows why.
            log_line("", fmt::format("session restore failed, token kept: {}", failure.message()));
            app.login_error = failure.message();
        }
        app.status_text.clear();
        app.login_busy = false;
        break;
    }
}

void update_auth(LauncherApp& app) {
    if (!app.auth_rx) return;
    auto got = app.auth_rx->try_recv();
    if (std::holds_alternative<ChannelEmpty>(got)) {
        app.window.request_repaint_after(80ms);
        return;
    }
    if (std::holds_alternative<ChannelClosed>(got)) {
        show_auth_error(app, Error("Auth worker disconnected"));
    } else if (auto& reply = std::get<AuthReply>(got); !reply) {
        show_auth_error(app, std::move(reply.error()));
    } else {
        auth_succeeded(app, std::move(*reply));
    }
    app.auth_rx.reset();
    app.auth_mode = AuthMode::Idle;
}

void update_state(LauncherApp& app) {
    // An idle play belongs to no instance (the frame's own rule, kept here
    // so that a caller without a window gets it too).
    if (is<play::Idle>(app.play_state)) app.play_instance.reset();

    update_updater_events(app);
    update_instance_list(app);
    update_instance_access(app);
    update_server_status(app);
    drain_hotkey(app);
    {
        AppEnv env = app_env(app);
        app.account.update_ban_and_skin(env);
        app.account.update_social(env);
        app.account.update_topup_and_capes(env);
        app.account.update_payment(env);
    }
    update_auth(app);
    drain_sync_events(app);
    drain_verify_result(app);
    poll_game_process(app);
    poll_stopping_game(app);
    drain_game_log(app);
    update_play_fades(app);
    handle_play_requests(app);
    // The start-up steps and the switch from the start-up pill to the full
    // window come last; they arrive with the window.
    app.last_update_time = app.window.gui_time();
}

} // namespace ezu::app
