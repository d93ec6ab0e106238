// The ban screen: drawn over the whole window, instead of everything else,
// once the service has refused this device. Its one button quits.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/intent.h"
#include "ui/kit/ui.h"

namespace ezu {

void ban_screen(ui::Ui& ui, const ui::Rect& window, std::string_view reason,
                std::vector<app::Intent>& intents);

} // namespace ezu
