// The texts of the log-in and registration forms while the player types
// them. They belong to the window, not to the application: the application
// sees them only in the intent a submit hands in. They live in the GUI's
// temporary memory and start afresh (name and check box from the
// application, passwords and the registration form empty) whenever the
// log-in screens come back after any other screen, so a password never
// outlives the visit in which it was typed.
#pragma once

#include <cstdint>
#include <string>

#include "app/app.h"
#include "ui/kit/ui.h"

namespace ezu {

struct LoginFields {
    std::string username;
    std::string password;
    bool remember = false;
};

struct RegisterFields {
    std::string username;
    std::string email;
    std::string password;
    std::string password_repeat;
};

struct AuthForms {
    LoginFields login;
    RegisterFields registration;
    // The frame in which a log-in screen was last drawn.
    uint64_t drawn_frame = 0;
    bool started = false;
};

// The forms for this frame's drawing (see the top of this file).
AuthForms& auth_forms(ui::Ui& ui, const app::LauncherApp& app);

} // namespace ezu
