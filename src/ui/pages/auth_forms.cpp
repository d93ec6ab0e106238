/*
 * Returns the log-in forms kept in temporary memory, refilling them from the session after a frame
 * that did not ask for them.
 */
#include "ui/pages/auth_forms.h"

#include "ui/kit/id.h"

namespace ezu {

AuthForms& auth_forms(ui::Ui& ui, const app::LauncherApp& app) {
    const ui::Id id = ui::uid("auth_forms");
    AuthForms* forms = ui.temp().get<AuthForms>(id);
    if (!forms) {
        ui.temp().insert(id, AuthForms{});
        forms = ui.temp().get<AuthForms>(id);
    }
    // Last drawn in frame 10, the texts survive a call in frame 11 and are reset by one in frame
    // 12.
    const bool continuing = forms->started && forms->drawn_frame + 1 >= ui.frame_number() &&
                            forms->drawn_frame <= ui.frame_number();
    if (!continuing) {
        *forms = AuthForms{};
        forms->login.username = app.session().login_username;
        forms->login.remember = app.session().remember_me;
        forms->started = true;
    }
    forms->drawn_frame = ui.frame_number();
    return *forms;
}

} // namespace ezu
