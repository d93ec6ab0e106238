#include "app/state_update.h"
#include "core/overloaded.h"

#include <fmt/format.h>

#include "app/play.h"
#include "backend/clients.h"
#include "backend/token_store.h"
#include "core/gui_thread.h"
#include "core/log.h"
#include "core/text.h"
#include "updater/telemetry.h"

namespace ezu::app {

namespace {

using namespace std::chrono_literals;

constexpr auto kRefetchInterval = 30s;

// Time since `at`, never negative.
std::chrono::nanoseconds elapsed_since(TimePoint now, TimePoint at) {
    return now > at ? now - at : std::chrono::nanoseconds(0);
}

// A 30-second job is due strictly after the interval.
bool due(TimePoint now, const std::optional<TimePoint>& at) {
    return !at || elapsed_since(now, *at) > kRefetchInterval;
}

// The updater staged a build of this channel; config.json is ours to write.
void record_last_channel(LauncherApp& app, std::string channel) {
    if (app.config.last_channel == channel) return;
    app.config.last_channel = std::move(channel);
    save_config_or_report(app);
}

// Applies one start-up (or requested) update check message; false once the
// channel is to be read no more.
bool apply_update_event(LauncherApp& app, UpdaterEvent event) {
    return std::visit(
        Overloaded{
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
                app.update_status =
                    std::exchange(app.update_check_by_user, false) ? "✓ Уже последняя версия" : "";
                return true;
            },
            [&](updater_event::Restart& e) -> bool {
                app.update_rx.reset();
                // Only a copy that has started ends this one.
                if (auto restarted = restart_into(e.exe); !restarted) {
                    app.update_checking = false;
                    app.update_status =
                        fmt::format("Перезапуск не удался: {}", restarted.error().to_string());
                }
                return false;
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
                    app.update_status =
                        fmt::format("✓ Обновление {} готово — перезапустите лаунчер", e.version);
                }
                app.update_ready_version = std::move(e.version);
                app.update_toast = true;
                app.update_toast_dismissed = false;
                return true;
            },
            [&](updater_event::Note&) { return true; },
            [&](updater_event::LastChannel& e) {
                record_last_channel(app, std::move(e.channel));
                return true;
            },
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
    } else if (auto* channel = std::get_if<updater_event::LastChannel>(&event)) {
        record_last_channel(app, std::move(channel->channel));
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
    // The credential store may answer slowly: the save is a job, and a
    // failure is only logged (the session itself goes on).
    (void)app.jobs.run<void>(
        "ezu-token-save", [store = app.tokens, token = answer.token](std::stop_token) {
            if (auto saved = store->save(token); !saved) {
                log_line("[ token_store ] ", fmt::format("token not kept for the next start: {}",
                                                         saved.error().to_string()));
            }
            return Result<void>();
        });
    // A token of an old configuration would otherwise come back at the next load.
    app.config.last_token.reset();
    save_config_or_report(app);

    app.login_error.reset();
    if (!answer.display_username.empty()) app.login_username = answer.display_username;
    app.register_state = RegisterState{};

    app.session = std::move(answer);
    if (const auto& telemetry = app.telemetry) {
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

void start_instance_list_fetch(LauncherApp& app) {
    app.instances_rx =
        app.jobs
            .run<std::vector<InstanceInfo>>("ezu-instances",
                                            [url = app.config.backend_url](std::stop_token stop) {
                                                return fetch_instances(
                                                    service_clients().instance_list, url, stop);
                                            })
            .rx;
    app.instances_fetched_at = app.clock.now();
}

namespace {

// Asks for the frame in which a 30-second job falls due.
void repaint_when_due(LauncherApp& app, const std::optional<TimePoint>& at) {
    if (!at) return;
    const auto left = kRefetchInterval - elapsed_since(app.clock.now(), *at);
    app.window.request_repaint_after(
        std::max(std::chrono::ceil<std::chrono::milliseconds>(left), 0ms) + 1ms);
}

// The session restore, once the service is picked and the token is read.
void start_restore_if_ready(LauncherApp& app) {
    if (app.race_rx || !app.restore_token) return;
    std::string token = std::exchange(app.restore_token, std::nullopt).value();
    app.auth_mode = AuthMode::Restoring;
    app.status_text = "Восстановление сессии…";
    app.auth_rx =
        app.jobs
            .run<LoginResponse>(
                "ezu-session-restore",
                [url = app.config.backend_url, token = std::move(token)](std::stop_token stop) {
                    return restore_session(service_clients().auth, url, token, stop);
                })
            .rx;
}

} // namespace

void update_endpoint_race(LauncherApp& app) {
    if (!app.race_rx) return;
    auto answer = take_answer(*app.race_rx, "endpoint race");
    if (!answer) return;
    app.race_rx.reset();
    if (*answer) {
        app.config.backend_url = (*answer)->picked;
        app.config.auth_url = auth_url_for((*answer)->picked);
    } else {
        log_line("[endpoint-race] ", answer->error().to_string());
    }
    // The service is known now: the first list fetch and, with a stored
    // token, the restore of the session.
    start_instance_list_fetch(app);
    start_restore_if_ready(app);
}

void update_token_load(LauncherApp& app) {
    if (!app.token_load_rx) return;
    auto answer = take_answer(*app.token_load_rx, "token load");
    if (!answer) return;
    app.token_load_rx.reset();
    if (*answer && **answer && !(**answer)->empty()) {
        if (app.config.last_token == **answer) {
            // The store has the old token now: the file need not keep it.
            app.config.last_token.reset();
            save_config_or_report(app);
        }
        app.restore_token = std::move(***answer);
        start_restore_if_ready(app);
        return;
    }
    if (!*answer) log_line("", answer->error().to_string());
    // Nothing to restore.
    if (app.auth_mode == AuthMode::Restoring) {
        app.auth_mode = AuthMode::Idle;
        app.status_text.clear();
    }
}

void update_config_saves(LauncherApp& app) {
    std::erase_if(app.config_save_rx, [&](Receiver<Result<void>>& rx) {
        auto answer = take_answer(rx, "config save");
        if (!answer) return false;
        if (!*answer) {
            app.status_text =
                fmt::format("Не удалось сохранить config: {}", answer->error().to_string());
        }
        return true;
    });
}

void update_instance_list(LauncherApp& app) {
    const TimePoint now = app.clock.now();
    if (app.session && !app.instances_rx && app.instances_fetched_at &&
        elapsed_since(now, *app.instances_fetched_at) > kRefetchInterval) {
        start_instance_list_fetch(app);
        app.instances_fetched_at = now;
    }
    if (app.session) repaint_when_due(app, app.instances_fetched_at);
    if (!app.instances_rx) return;
    auto got = app.instances_rx->try_recv();
    if (std::holds_alternative<ChannelEmpty>(got)) return;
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
            app.access_checked_at = now;
            app.access_rx =
                app.jobs
                    .stream<InstanceAccessResult>(
                        "ezu-access",
                        [url = app.config.backend_url, id = inst->id, token = app.session->token](
                            StreamSender<InstanceAccessResult> tx, std::stop_token stop) {
                            tx.send(InstanceAccessResult{
                                id, fetch_instance_access(service_clients().instance_access, url,
                                                          id, token, stop)});
                        })
                    .rx;
        }
    }
    if (app.session) repaint_when_due(app, app.access_checked_at);
    if (!app.access_rx) return;
    auto got = app.access_rx->try_recv();
    if (std::holds_alternative<ChannelEmpty>(got)) return;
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
        app.ping_rx =
            app.jobs
                .stream<ServerStatus>("ezu-mc-ping",
                                      [entries = std::move(entries)](StreamSender<ServerStatus> tx,
                                                                     std::stop_token stop) {
                                          ping_servers(entries, tx.raw(), stop);
                                      })
                .rx;
        app.ping_at = now;
    }
    if (!app.instance_list.empty()) repaint_when_due(app, app.ping_at);
    while (app.ping_rx) {
        auto got = app.ping_rx->try_recv();
        if (std::holds_alternative<ChannelEmpty>(got)) {
            // Each status is worth showing as it comes; the pinger sends
            // without waking, so look again shortly.
            app.window.request_repaint_after(250ms);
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
    // The receiving end is kept when closed: the listener lives as long as
    // the process, and a closed channel only means it is gone.
    uint64_t toggles = std::exchange(app.hotkey_presses, 0);
    while (app.hotkey_rx && std::holds_alternative<HotkeyToggle>(app.hotkey_rx->try_recv()))
        ++toggles;
    // Two presses between frames cancel out: toggling once per press would
    // show the panel and then leave the window marked hidden while shown.
    if (toggles % 2 == 1) {
        // The hot key brings the overlay up over a running game; without one
        // the mode stays off.
        if (!app.compact_mode && std::holds_alternative<road::Running>(app.play.phase))
            app.compact_mode = true;
        toggle_compact_mode(app);
    }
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

void start_login(LauncherApp& app, std::string username, std::string password, bool remember) {
    if (login_pending(app) && app.auth_mode != AuthMode::Restoring) return;
    app.login_username = std::move(username);
    app.remember_me = remember;
    app.auth_mode = AuthMode::Login;
    app.login_error.reset();
    app.auth_rx =
        app.jobs
            .run<LoginResponse>(
                "ezu-login",
                [url = app.config.backend_url, user = std::string(trim_unicode(app.login_username)),
                 password = std::move(password)](std::stop_token stop) {
                    return log_in(service_clients().auth, url, user, password, stop);
                })
            .rx;
}

void start_register(LauncherApp& app, std::string username, std::string email,
                    std::string password) {
    if (app.auth_rx) return;
    app.auth_mode = AuthMode::Register;
    app.register_state = RegisterState{.error = std::nullopt, .busy = true};
    app.login_username = std::move(username);
    app.auth_rx =
        app.jobs
            .run<LoginResponse>(
                "ezu-register",
                [url = app.config.backend_url, user = std::string(trim_unicode(app.login_username)),
                 email = std::move(email), password = std::move(password)](std::stop_token stop) {
                    return register_account(service_clients().auth, url, user, email, password,
                                            stop);
                })
            .rx;
}

void show_auth_error(LauncherApp& app, Error failure) {
    switch (app.auth_mode) {
    case AuthMode::Login:
    case AuthMode::Idle:
        app.login_error = failure.message();
        break;
    case AuthMode::Register:
        app.register_state.busy = false;
        app.register_state.error = failure.message();
        break;
    case AuthMode::Restoring:
        if (failure.kind() == ErrorKind::Rejected) {
            forget_token(app);
            save_config_or_report(app);
        } else {
            // The service could not be asked: the token may well be good,
            // so it stays for the next start, and the log-in shows why.
            log_line("", fmt::format("session restore failed, token kept: {}", failure.message()));
            app.login_error = failure.message();
        }
        app.status_text.clear();
        break;
    }
}

void update_auth(LauncherApp& app) {
    if (!app.auth_rx) return;
    auto got = app.auth_rx->try_recv();
    if (std::holds_alternative<ChannelEmpty>(got)) return;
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
    assert_gui_thread("update_state");
    // Each step is timed, so that a slow frame names its cause.
    auto last = std::chrono::steady_clock::now();
    auto step = [&](std::string_view name, auto&& fn) {
        fn();
        const auto now = std::chrono::steady_clock::now();
        if (now - last > app.frame_stats.slowest_step_took) {
            app.frame_stats.slowest_step_took = now - last;
            app.frame_stats.slowest_step = name;
        }
        last = now;
    };
    step("endpoint race", [&] { update_endpoint_race(app); });
    step("token load", [&] { update_token_load(app); });
    step("config saves", [&] { update_config_saves(app); });
    step("updater", [&] { update_updater_events(app); });
    step("instance list", [&] { update_instance_list(app); });
    step("access", [&] { update_instance_access(app); });
    step("server status", [&] { update_server_status(app); });
    step("hotkey", [&] { drain_hotkey(app); });
    step("account", [&] {
        AppEnv env = app_env(app);
        app.account.update_ban_and_skin(env);
        app.account.update_social(env);
        app.account.update_topup_and_capes(env);
        app.account.update_payment(env);
    });
    step("auth", [&] { update_auth(app); });
    step("play road", [&] { update_play_road(app); });
    step("stopping game", [&] { poll_stopping_game(app); });
    step("start-up board", [&] { update_startup_board(app); });
}

} // namespace ezu::app
