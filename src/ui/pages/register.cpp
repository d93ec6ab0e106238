/*
 * Runs one frame of the registration screen: draws the kept form from a small table of rows, then
 * turns keys and buttons into intents for the application. Leaving the screen is decided before
 * submitting, and either way out ends the frame at once. Submitting and retrying share one step,
 * which either reports the first problem found or sends the form. The busy flag and the last error
 * are read from the session and never written here.
 */
#include "ui/pages/register.h"

#include <algorithm>

#include "core/text.h"
#include "ui/kit/id.h"
#include "ui/kit/input.h"
#include "ui/pages/auth_widgets.h"

namespace ezu {

namespace {

// Plain ASCII ranges do not depend on the locale, and each byte of a non-ASCII UTF-8 character
// fails them.
bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool plausible_email(std::string_view mail) {
    const size_t at = mail.find('@');
    if (at == std::string_view::npos || mail.find('@', at + 1) != std::string_view::npos)
        return false;
    // With "@" as the last character this start equals the length, which substr allows: the domain
    // is then empty and the address is refused.
    const std::string_view domain = mail.substr(at + 1);
    return at > 0 && !domain.empty() && domain.find('.') != std::string_view::npos;
}

void register_submit(const RegisterFields& f, std::vector<app::Intent>& intents) {
    if (auto problem = registration_problem(f)) {
        intents.push_back(app::intent::ShowRegisterError{std::move(*problem)});
        return;
    }
    // The same trimming as in the check, so what was checked is what is sent; the strings are
    // copies because the trimmed views point into the form.
    intents.push_back(app::intent::Register{std::string(trim_unicode(f.username)),
                                            std::string(trim_unicode(f.email)), f.password,
                                            f.password_repeat});
}

} // namespace

std::optional<std::string> registration_problem(const RegisterFields& f) {
    const std::string_view name = trim_unicode(f.username);
    // Counted in characters, not bytes: "Иван" is 4 characters in 8 bytes, passes the length rule
    // and is then refused for its letters.
    const size_t chars = ui::utf8_count(name);
    if (chars < 3 || chars > 16) return "Имя пользователя: 3–16 символов";
    if (!std::all_of(name.begin(), name.end(), name_char))
        return "Имя пользователя: только латинские буквы, цифры и _";
    const std::string_view mail = trim_unicode(f.email);
    // An e-mail of spaces only trims to nothing and counts as left out.
    if (!mail.empty() && !plausible_email(mail)) return "Почта: неверный формат";
    if (ui::utf8_count(f.password) < 8) return "Пароль: минимум 8 символов";
    if (f.password != f.password_repeat) return "Пароли не совпадают";
    return std::nullopt;
}

void register_page(const app::LauncherApp& app, ui::Ui& ui, const Backdrop* backdrop,
                   const ui::Rect& area, std::vector<app::Intent>& intents) {
    // Read before the fields are drawn, because a field may let go of the focus on Escape during
    // this frame; read later, one press would both leave the field and close the screen.
    const bool focus_before = !ui.focused().is_none();
    AuthForms& forms = auth_forms(ui, app);
    RegisterFields& f = forms.registration;
    const bool busy = app.session().register_state.busy;
    const bool enabled = !busy;

    FormColumn col = auth_card(ui, backdrop, area, kRegisterCardSize);
    auth_card_brand(ui, col);
    col.space(14);
    struct Row {
        std::string_view caption;
        // Points into the kept form, so typing changes it directly.
        std::string* text;
        std::string_view hint;
        bool password;
        std::string_view id;
    };
    const Row rows[] = {
        {"Имя пользователя", &f.username, "3–16 символов: латиница, цифры, _", false,
         "register_username"},
        {"Эл. почта (необязательно)", &f.email, "player@example.com", false, "register_email"},
        {"Пароль", &f.password, "мин. 8 символов", true, "register_password"},
        {"Повторите пароль", &f.password_repeat, "повторите пароль", true, "register_repeat"},
    };
    bool enter = false;
    for (size_t i = 0; i < std::size(rows); ++i) {
        if (i > 0) col.space(8);
        form_caption(ui, col, rows[i].caption);
        // The |= draws every field even after one has submitted; a short-circuiting || would skip
        // the rest for that frame.
        enter |= login_text_field(ui, col, ui::uid(rows[i].id), *rows[i].text, rows[i].hint,
                                  rows[i].password, enabled)
                     .submitted;
    }
    if (ui.focused().is_none() && ui.input().take_key(ui::Key::Enter)) enter = true;
    // The key is taken last, so Escape stays in the input when the form is busy or a field had the
    // focus.
    if (enabled && !focus_before && ui.input().take_key(ui::Key::Escape)) {
        intents.push_back(app::intent::BackToLogin{});
        return;
    }

    col.space(16);
    const ui::Rect row = col.take(40);
    // The width left after the gap of 8 is split 64 to 36: a row of 408 leaves 400, giving 256 and
    // 144, with the second button starting at 264. Under 8 both widths become zero.
    const float d = row.width() - 8;
    const float primary_w = std::max(0.0f, 0.64f * d);
    const float ghost_w = std::max(0.0f, d - 0.64f * d);
    const bool submit = login_button(ui, ui::uid("register_submit"), AuthButton::Primary,
                                     {row.min, {row.min.x + primary_w, row.max.y}},
                                     busy ? "Регистрация…" : "Зарегистрироваться", enabled);
    const float gx = row.min.x + primary_w + 8;
    const bool back = login_button(ui, ui::uid("register_to_login"), AuthButton::Ghost,
                                   {{gx, row.min.y}, {gx + ghost_w, row.max.y}}, "Войти", enabled);
    // Going back wins over an Enter pressed in the same frame, so nothing is sent.
    if (back) {
        intents.push_back(app::intent::BackToLogin{});
        return;
    }
    if ((submit || enter) && enabled) register_submit(f, intents);

    col.space(8);
    const ui::Rect status = col.take(76);
    // The retry passes through the full check again with the current fields, so edits made since
    // the failure count.
    if (auth_status_area(ui, ui::uid("register_status"), backdrop, status,
                         app.session().register_state.error, app.session().register_state.retry,
                         busy))
        register_submit(f, intents);
}

} // namespace ezu
