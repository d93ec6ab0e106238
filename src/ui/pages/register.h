// The registration screen: the card with the user name, an optional e-mail,
// the password and its repeat, "Зарегистрироваться", "Войти" (back to the
// log-in card) and the status area. It is never covered by a waiting card.
//
// Enter in a field, or with nothing focused, submits; Escape goes back when
// no field held the focus (in a field it only lets go of the field) and the
// form is not busy. A submit checks the form first, rule by rule, and
// reports the first rule broken in the status area without sending
// anything; otherwise a Register intent carries the trimmed name and e-mail
// and the password exactly as typed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/intent.h"
#include "ui/kit/ui.h"
#include "ui/look/widgets.h"
#include "ui/pages/auth_forms.h"

namespace ezu {

// The first rule the form breaks, as the text to show; none when it may go:
// a trimmed name of 3 to 16 characters of [a-zA-Z0-9_]; an e-mail (trimmed)
// that is empty or one "@" between a non-empty part and a part with a ".";
// a password of at least 8 characters (not trimmed); a repeat equal to it
// byte for byte.
std::optional<std::string> registration_problem(const RegisterFields& fields);

void register_page(const app::LauncherApp& app, ui::Ui& ui, const Backdrop* backdrop,
                   const ui::Rect& area, std::vector<app::Intent>& intents);

} // namespace ezu
