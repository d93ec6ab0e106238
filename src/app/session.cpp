#include "app/session.h"

#include <fmt/format.h>

#include "backend/clients.h"
#include "backend/http.h"
#include "backend/user_errors.h"
#include "core/log.h"
#include "core/text.h"

namespace ezu::app {

namespace {

// The name the log-in form remembers after a success.
std::string remembered_name(const SessionView& v, const LoginResponse& answer) {
    if (!answer.display_username.empty()) return answer.display_username;
    std::string_view typed = trim_unicode(v.login_username);
    if (!typed.empty()) return std::string(typed);
    return answer.minecraft_username;
}

} // namespace

void SessionSlice::start(AppCore& core, const std::vector<std::string>& candidates,
                         std::optional<std::string> old_token) {
    v_.login_username = core.config.remember_username.value_or("");
    v_.remember_me = core.config.remember_username.has_value();
    race_.start(core.jobs.run<RaceOutcome>(
        "ezu-endpoint-race", [client = core.client(&ServiceClients::endpoint_probe), candidates,
                              wait = core.timings.endpoint_race_wait](std::stop_token stop) {
            return Result<RaceOutcome>(race_endpoints(*client, candidates, wait, stop));
        }));
    v_.auth_mode = AuthMode::Restoring;
    core.status_text = "Восстановление сессии…";
    if (old_token && !http::is_token_text(*old_token)) {
        // It would go into a header as it is: a damaged file, not a session.
        log_line("config: ", "last_token is no token; dropped");
        core.config.last_token.reset();
        core.save_config();
        old_token.reset();
    }
    // In the token queue ahead of the load, so that the load finds the old
    // token when the store took it.
    if (old_token) {
        token_adopt_.start(core.jobs.run<TokenQueue::Adopted>(
            "ezu-token-adopt", core.token_queue->adopt(std::move(*old_token))));
    }
    token_load_.start(core.jobs.run<TokenLoad>("ezu-token-load", core.token_queue->load()));
}

SessionStep SessionSlice::update_race(AppCore& core) {
    auto answer = race_.take("endpoint race");
    if (!answer) return {};
    if (*answer) {
        core.config.backend_url = (*answer)->picked;
        core.config.auth_url = auth_url_for((*answer)->picked);
    } else {
        log_line("[endpoint-race] ", answer->error().to_string());
    }
    // The service is known now: with a stored token, the restore of the
    // session.
    start_restore_if_ready(core);
    return SessionStep{.service_picked = true};
}

void SessionSlice::update_token_load(AppCore& core) {
    if (auto adopted = token_adopt_.take("token hand-over")) {
        // Kept, or a stored session stays: either way the file's copy has
        // had its say. One the store could not take, or handed to none
        // because the store could not be read, stays for a later start.
        if (*adopted && (**adopted == TokenQueue::Adopted::Kept ||
                         **adopted == TokenQueue::Adopted::StoreHeld)) {
            core.config.last_token.reset();
            core.save_config();
        }
    }
    auto answer = token_load_.take("token load");
    if (!answer) return;
    if (*answer && (*answer)->token && !(*answer)->token->empty()) {
        restore_token_ = std::move(*(*answer)->token);
        restore_file_only_ = (*answer)->keyring_unread;
        start_restore_if_ready(core);
        return;
    }
    if (!*answer) log_line("", answer->error().to_string());
    // Nothing to restore.
    if (v_.auth_mode == AuthMode::Restoring) {
        v_.auth_mode = AuthMode::Idle;
        core.status_text.clear();
    }
}

void SessionSlice::start_restore_if_ready(AppCore& core) {
    if (race_.running() || !restore_token_) return;
    std::string token = std::exchange(restore_token_, std::nullopt).value();
    v_.auth_mode = AuthMode::Restoring;
    core.status_text = "Восстановление сессии…";
    auth_.start(core.jobs.run<LoginResponse>("ezu-session-restore",
                                             [client = core.client(&ServiceClients::auth),
                                              url = core.config.backend_url,
                                              token = std::move(token)](std::stop_token stop) {
                                                 return restore_session(*client, url, token, stop);
                                             }));
}

void SessionSlice::restore_word(AppCore& core, std::string token) {
    if (!restore_file_only_) {
        if (token.empty()) {
            core.forget_token();
        } else {
            core.keep_token(std::move(token));
        }
        return;
    }
    // Through the same queue as every other word on the token.
    (void)core.jobs.run<void>(
        token.empty() ? "ezu-token-delete" : "ezu-token-save",
        core.token_queue->write(std::move(token), TokenQueue::Places::FileOnly));
}

void SessionSlice::start_login(AppCore& core, std::string username, std::string password,
                               bool remember) {
    if (pending() && v_.auth_mode != AuthMode::Restoring) return;
    v_.login_username = std::move(username);
    v_.remember_me = remember;
    v_.auth_mode = AuthMode::Login;
    v_.login_error.reset();
    auth_.start(core.jobs.run<LoginResponse>(
        "ezu-login", [client = core.client(&ServiceClients::auth), url = core.config.backend_url,
                      user = std::string(trim_unicode(v_.login_username)),
                      password = std::move(password)](std::stop_token stop) {
            return log_in(*client, url, user, password, stop);
        }));
}

void SessionSlice::start_register(AppCore& core, std::string username, std::string email,
                                  std::string password) {
    if (auth_.running()) return;
    v_.auth_mode = AuthMode::Register;
    v_.register_state = RegisterState{.error = std::nullopt, .busy = true};
    v_.login_username = std::move(username);
    auth_.start(core.jobs.run<LoginResponse>(
        "ezu-register",
        [client = core.client(&ServiceClients::auth), url = core.config.backend_url,
         user = std::string(trim_unicode(v_.login_username)), email = std::move(email),
         password = std::move(password)](std::stop_token stop) {
            return register_account(*client, url, user, email, password, stop);
        }));
}

void SessionSlice::show_auth_error(AppCore& core, Error failure) {
    switch (v_.auth_mode) {
    case AuthMode::Login:
    case AuthMode::Idle:
        v_.login_error = failure.message();
        v_.login_retry = retry_may_mend(failure);
        break;
    case AuthMode::Register:
        v_.register_state.busy = false;
        v_.register_state.error = failure.message();
        v_.register_state.retry = retry_may_mend(failure);
        break;
    case AuthMode::Restoring:
        if (failure.kind() == ErrorKind::Rejected) {
            restore_word(core, {});
            core.save_config();
        } else {
            // The service could not be asked: the token may well be good,
            // so it stays for the next start, and the log-in shows why.
            log_line("", fmt::format("session restore failed, token kept: {}", failure.message()));
            v_.login_error = failure.message();
            v_.login_retry = retry_may_mend(failure);
        }
        core.status_text.clear();
        break;
    }
}

SessionStep SessionSlice::update_auth(AppCore& core) {
    auto reply = auth_.take("вход");
    if (!reply) return {};
    SessionStep step;
    if (!*reply) {
        show_auth_error(core, std::move(reply->error()));
    } else {
        succeeded(core, std::move(**reply));
        step.logged_in = true;
    }
    v_.auth_mode = AuthMode::Idle;
    return step;
}

void SessionSlice::succeeded(AppCore& core, LoginResponse answer) {
    const bool remember = v_.auth_mode == AuthMode::Register ||
                          v_.auth_mode == AuthMode::Restoring ||
                          (v_.auth_mode == AuthMode::Login && v_.remember_me);
    if (remember) {
        core.config.remember_username = remembered_name(v_, answer);
        v_.remember_me = true;
    } else {
        core.config.remember_username.reset();
    }
    // The name sent to the service, before the form shows the shown name.
    // A restore keeps what an earlier log-in of the same account wrote.
    if (v_.auth_mode == AuthMode::Login || v_.auth_mode == AuthMode::Register) {
        core.config.login_name = std::string(trim_unicode(v_.login_username));
        core.config.login_uuid = answer.uuid;
    }
    v_.session_login =
        core.config.login_uuid == answer.uuid ? core.config.login_name : std::nullopt;
    // The credential store may answer slowly: the save is a job, and a
    // failure is only logged (the session itself goes on).
    if (v_.auth_mode == AuthMode::Restoring) {
        restore_word(core, answer.token);
    } else {
        core.keep_token(answer.token);
    }
    // A token of an old configuration would otherwise come back at the next load.
    core.config.last_token.reset();
    core.save_config();

    v_.login_error.reset();
    if (!answer.display_username.empty()) v_.login_username = answer.display_username;
    v_.register_state = RegisterState{};

    v_.session = std::move(answer);
    core.set_telemetry_token(v_.session->token);
    core.status_text = "Авторизация успешна";
}

void SessionSlice::log_out(AppCore& core) {
    v_.session.reset();
    v_.session_login.reset();
    auth_.stop();
    v_.auth_mode = AuthMode::Idle;
    core.forget_token();
    // The log-in name went with the session. While the install root is
    // held the file cannot be written; the next save takes it out.
    if (core.config.login_name || core.config.login_uuid) {
        core.config.login_name.reset();
        core.config.login_uuid.reset();
        if (!core.install_hold) core.save_config();
    }
    // Nothing of the account that left may be sent in its name.
    core.set_telemetry_token({});
}

} // namespace ezu::app
