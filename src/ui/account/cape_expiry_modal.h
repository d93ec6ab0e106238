// The cape-expiry reminder: while the application holds an open reminder, a
// dimmed window with a card that tells how many days the cape subscription
// has left (or that it ran out), why renewing is worth it, and offers the
// renewal in roubles through the payment page, the renewal from the wallet
// and "Позже". The card grows in over 0.26 s when the reminder opens and
// shrinks away over 0.26 s when it closes. While a renewal started from it
// runs, both buttons are dimmed and inert and neither "Позже" nor Escape
// dismisses it. Clicks do not reach the page under the dim layer.
//
// When the reminder opens, what the buttons do and how the renewal answers
// change it are the application's (app/capes.h); this draws it
// and hands in intents.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/intent.h"
#include "ui/account/player3d.h"
#include "ui/kit/ui.h"

namespace ezu {

// The eased opening of the card at `x` (0..1 of the 0.26 s): 1 - (1 - x)^3.
float cape_reminder_ease(float x);

// "Подписка истекла" when no day is left, else "Подписка почти истекла".
std::string_view cape_reminder_title(int64_t days_left);
// "срок закончился" for no day left, else the days left with the Russian
// plural of "день": "остался 1 день", "осталось 3 дня", "осталось 5 дней".
std::string cape_reminder_days_text(int64_t days_left);

// Words in order, a line holding as many as fit in `max_chars` characters
// (Unicode scalar values) with single spaces between them; a word longer
// than that stands on a line of its own.
std::vector<std::string> cape_reminder_wrap(std::string_view text, size_t max_chars);

// `look` is the player's skin and cape as the window found them; the figure
// is left out while it has no skin.
void cape_expiry_modal(const app::LauncherApp& app, ui::Ui& ui, const ui::Rect& content,
                       const PlayerTextures& look, std::vector<app::Intent>& intents);

} // namespace ezu
