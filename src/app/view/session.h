// What pages read of the session: the signed-in account, the flow an auth
// answer is awaited for, and the log-in and registration forms' outcome.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/account.h"

namespace ezu::app {

// Which flow a pending auth answer belongs to.
enum class AuthMode : uint8_t { Login = 0, Register = 1, Restoring = 2, Idle = 3 };

// The registration form's outcome; its fields are the page's own.
struct RegisterState {
    std::optional<std::string> error;
    // The error is one that trying again may mend ("Повторить" is offered).
    bool retry = false;
    bool busy = false;
};

struct SessionView {
    std::optional<LoginResponse> session;
    // The name the session's account logs in with; none when it is not
    // known (a session stored by an older version).
    std::optional<std::string> session_login;
    AuthMode auth_mode = AuthMode::Idle;
    // The name the log-in form starts with, and the name of the last log-in.
    std::string login_username;
    std::optional<std::string> login_error;
    // The log-in error is one that trying again may mend.
    bool login_retry = false;
    bool remember_me = false;
    RegisterState register_state;
};

} // namespace ezu::app
