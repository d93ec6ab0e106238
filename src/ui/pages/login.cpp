/*
 * Runs one frame of the log-in screen: picks a waiting card or the form, lets the widgets edit the
 * kept fields in place, and turns presses into intents appended to the caller's list. The two
 * waiting states return before the form is fetched, so nothing can be submitted under them. The
 * button, Enter and the retry all end in the same submit step, which checks the fields again each
 * time.
 */
#include "ui/pages/login.h"

#include <algorithm>
#include <chrono>

#include "core/text.h"
#include "ui/kit/id.h"
#include "ui/pages/auth_forms.h"
#include "ui/pages/auth_widgets.h"

namespace ezu {

namespace {

using namespace std::chrono_literals;

void login_submit(const LoginFields& fields, std::vector<app::Intent>& intents) {
    if (auto problem = login_problem(fields.username, fields.password)) {
        intents.push_back(app::intent::ShowLoginError{std::move(*problem)});
        return;
    }
    intents.push_back(app::intent::LogIn{fields.username, fields.password, fields.remember});
}

} // namespace

std::optional<std::string> login_problem(std::string_view username, std::string_view password) {
    // Trimming serves only the blank test, so a name of three spaces is refused while a password
    // of three spaces passes.
    if (trim_unicode(username).empty()) return "Введите имя пользователя";
    if (password.empty()) return "Введите пароль";
    return std::nullopt;
}

bool login_busy(const app::LauncherApp& app) {
    // A log-in is under way exactly while its mode is set.
    return app.session().auth_mode == app::AuthMode::Login;
}

void login_page(const app::LauncherApp& app, ui::Ui& ui, const Backdrop* backdrop,
                const ui::Rect& area, std::vector<app::Intent>& intents) {
    if (app.updates().check_by_user && app.updates().checking) {
        connecting_overlay(ui, backdrop, area, "Обновление лаунчера", app.updates().status);
        return;
    }
    if (app.session().auth_mode == app::AuthMode::Restoring) {
        connecting_overlay(ui, backdrop, area, "Восстановление сессии",
                           "Подключение к серверу авторизации…");
        return;
    }
    AuthForms& forms = auth_forms(ui, app);
    // A reference, not a copy: the fields below write the typed text straight into the kept form.
    LoginFields& f = forms.login;
    const bool busy = login_busy(app);
    const bool enabled = !busy;

    FormColumn col = auth_card(ui, backdrop, area, kLoginCardSize);
    auth_card_brand(ui, col);
    col.space(18);
    form_caption(ui, col, "Имя пользователя");
    const AuthFieldResponse name = login_text_field(ui, col, ui::uid("login_username"), f.username,
                                                    "ezu_player", false, enabled);
    col.space(10);
    form_caption(ui, col, "Пароль");
    const AuthFieldResponse pass =
        login_text_field(ui, col, ui::uid("login_password"), f.password, "••••••", true, enabled);
    col.space(12);
    remember_me_row(ui, col, f.remember, enabled);
    bool enter = name.submitted || pass.submitted;
    // Focus is tested first, so the key is taken from the input only when no widget holds the
    // focus.
    if (ui.focused().is_none() && ui.input().take_key(ui::Key::Enter)) enter = true;

    col.space(16);
    const ui::Rect row = col.take(40);
    // Two equal halves around a gap of 8: a row 328 wide gives 160 each, the second starting at
    // 168. A row narrower than 8 gives zero, not a negative width.
    const float w = std::max(0.0f, (row.width() - 8) / 2);
    const bool submit =
        login_button(ui, ui::uid("login_submit"), AuthButton::Primary,
                     {row.min, {row.min.x + w, row.max.y}}, busy ? "Вход…" : "Войти", enabled);
    const bool to_register =
        login_button(ui, ui::uid("login_to_register"), AuthButton::Ghost,
                     {{row.min.x + w + 8, row.min.y}, {row.min.x + 2 * w + 8, row.max.y}},
                     "Регистрация", enabled);

    // The typed name and password go along to the registration form, with its other two fields
    // emptied. Returning here lets this button win over an Enter in the same frame.
    if (to_register) {
        forms.registration = RegisterFields{f.username, "", f.password, ""};
        intents.push_back(app::intent::OpenRegister{});
        return;
    }
    // Enter is collected even while busy, so the state is tested again here.
    if ((submit || enter) && enabled) login_submit(f, intents);

    col.space(10);
    const ui::Rect status = col.take(76);
    // A retry sends the fields as they stand now, not those of the failed attempt.
    if (auth_status_area(ui, ui::uid("login_status"), backdrop, status, app.session().login_error,
                         app.session().login_retry, busy))
        login_submit(f, intents);
}

} // namespace ezu
