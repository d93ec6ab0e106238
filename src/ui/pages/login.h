// The log-in screen: while the launcher updates itself or a saved session is
// restored, a waiting card; otherwise the log-in card with the user name,
// the password, "Запомнить меня", "Войти", "Регистрация" and the status area
// (the error banner with its retry, or "Подключение…" while a log-in runs).
//
// Enter in a field, or with nothing focused, submits; Tab and Shift+Tab
// walk the fields, the check box and the buttons. A submit checks the form
// first: a blank name or an empty password is reported in the status area
// and nothing is sent; otherwise a LogIn intent carries the typed name (the
// application trims it) and the password exactly as typed. Nothing is
// submitted while a log-in runs. The page reads the application and adds
// intents; it starts nothing itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/intent.h"
#include "ui/kit/ui.h"
#include "ui/look/widgets.h"

namespace ezu {

// The local check of a log-in: the text to show, or none when it may go.
std::optional<std::string> login_problem(std::string_view username, std::string_view password);

// A log-in request of this screen is on its way.
bool login_busy(const app::LauncherApp& app);

void login_page(const app::LauncherApp& app, ui::Ui& ui, const Backdrop* backdrop,
                const ui::Rect& area, std::vector<app::Intent>& intents);

} // namespace ezu
