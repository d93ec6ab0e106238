// The payment modal: while a payment is open, a dimmed window with a card
// holding the amount, the payment's QR code drawn module by module, the
// waiting line and the buttons "Открыть в браузере" and "Закрыть"; once the
// payment is seen paid, a ring and a check mark drawn over 0.8 s with
// "Оплачено" (the application closes it 2.4 s later). The card opens with a
// short grow-in each time a new payment opens. Clicks do not reach the page
// under the dim layer.
#pragma once

#include <vector>

#include "app/app.h"
#include "app/intent.h"
#include "ui/kit/ui.h"

namespace ezu {

// Segments of the paid ring drawn s seconds after the payment was seen
// paid: ceil((1 - (1 - clamp(2 s, 0, 1))^3) * 56).
int paid_ring_segments(double s);

void pay_modal(const app::LauncherApp& app, ui::Ui& ui, const ui::Rect& frame,
               std::vector<app::Intent>& intents);

} // namespace ezu
