// The session slice: the choice of the service's origin at start (the
// endpoint race), the stored token read and the session restored from it,
// the log-in and registration forms and their answers, and the log-out.
//
// Its receivers and the token on its way to the restore are its own; pages
// read `SessionView`. A session restore whose token the service refused
// deletes the stored token; after any other failure the token stays for the
// next start.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/construction.h"
#include "app/core.h"
#include "app/view/session.h"
#include "backend/auth.h"
#include "core/job_slot.h"

namespace ezu::app {

// What a state-update step of the slice asks of the others.
struct SessionStep {
    // The endpoint race has picked the service: the first list fetch is due.
    bool service_picked = false;
    // A log-in, registration or restore has installed a session.
    bool logged_in = false;
};

class SessionSlice {
public:
    const SessionView& view() const { return v_; }
    // A log-in, registration or session restore waits for its answer (or
    // the endpoint race or token read that come before it).
    bool pending() const { return auth_.running() || reading_token() || race_.running(); }
    // The endpoint race still runs.
    bool choosing_service() const { return race_.running(); }
    // The stored token is being read, the service chosen, or the session
    // restored.
    bool restoring() const {
        return reading_token() || race_.running() ||
               (auth_.running() && v_.auth_mode == AuthMode::Restoring);
    }

    // Construction: the remembered name, then the race between the service's
    // origins and the read of the stored token, as jobs. `old_token`, a
    // token an older version left in "config.json", is handed to the token
    // store ahead of that read, and only when every place of the store
    // answered that it holds none; the file lets it go once the store has
    // answered (it keeps it when the store could not take it or could not
    // be read). Text that is no token is let go at once.
    void start(AppCore& core, const std::vector<std::string>& candidates,
               std::optional<std::string> old_token = std::nullopt);

    // The state update's steps: the race, the stored token (and the hand-over
    // of an older configuration's), the auth answer.
    SessionStep update_race(AppCore& core);
    void update_token_load(AppCore& core);
    SessionStep update_auth(AppCore& core);

    // The log-in button: nothing while another log-in or a registration
    // waits.
    void start_login(AppCore& core, std::string username, std::string password, bool remember);
    // The registration button, likewise.
    void start_register(AppCore& core, std::string username, std::string email,
                        std::string password);
    // A local check of a form failed: its text shows where the service's
    // answers show.
    // A form's own refusal (an empty field): the input must change first.
    void show_login_error(std::string text) {
        v_.login_error = std::move(text);
        v_.login_retry = false;
    }
    void show_register_error(std::string text) {
        v_.register_state.error = std::move(text);
        v_.register_state.retry = false;
    }
    // A fresh registration card, and back to the log-in card.
    void open_register() { v_.register_state = RegisterState{}; }
    void back_to_login() { v_.register_state.error.reset(); }

    // Shows an auth failure where the flow of `auth_mode` shows it.
    void show_auth_error(AppCore& core, Error failure);

    // The log-out: the session, its pending answer and the stored token go,
    // and telemetry sends nothing more in its name.
    void log_out(AppCore& core);
    // The session ended elsewhere (a ban, an expired token); the token was
    // forgotten there.
    void drop_session() {
        v_.session.reset();
        v_.session_login.reset();
    }

private:
    // The stored token, or an older configuration's on its way to the
    // store, has not been answered for yet.
    bool reading_token() const { return token_load_.running() || token_adopt_.running(); }
    void start_restore_if_ready(AppCore& core);
    // The restore's word on the stored token (the token kept, or none):
    // only the fallback file hears it when the token came from there while
    // the keyring could not be read.
    void restore_word(AppCore& core, std::string token);
    void succeeded(AppCore& core, LoginResponse answer);

    SessionView v_;
    JobSlot<RaceOutcome> race_;
    JobSlot<TokenLoad> token_load_;
    JobSlot<TokenQueue::Adopted> token_adopt_;
    // A stored token read while the endpoint race still runs.
    std::optional<std::string> restore_token_;
    // The token to restore is the fallback file's, read while the keyring
    // could not be: the keyring's entry, unseen, is never replaced by it.
    bool restore_file_only_ = false;
    // A log-in replaces a restore still on its way, which is stopped.
    JobSlot<LoginResponse> auth_;
};

} // namespace ezu::app
