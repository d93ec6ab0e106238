// The ban screen: drawn over the whole window, instead of everything else,
// once the service has refused this device. Its one button quits.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/intent.h"
#include "ui/kit/ui.h"

namespace ezu {

// The reason as shown: control characters dropped, at most 100 characters,
// cut on a character boundary and followed by "…" when longer.
std::string ban_reason_shown(std::string_view reason);

void ban_screen(ui::Ui& ui, const ui::Rect& window, std::string_view reason,
                std::vector<app::Intent>& intents);

} // namespace ezu
