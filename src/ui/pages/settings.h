// The settings page: the memory sliders of the selected instance, the
// update channel with the check for updates, the storage section (the
// install root, the folder choice and the move's progress), the
// information card and the save row; and the move's confirmation, drawn
// over the whole window. The page reads the application's settings view and
// hands in intents; it starts nothing itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/intent.h"
#include "model/config.h"
#include "ui/kit/ui.h"
#include "ui/look/widgets.h"

namespace ezu {

// The GiB that both memory sliders are drawn over, so that "Максимум"
// never stands left of "Минимум" (whose value stops at 32). On a machine
// with less memory the scale ends at the machine's.
inline constexpr std::pair<uint32_t, uint32_t> kRamScale{1, 64};
// Where a memory value stands along the sliders' track, 0..1, on a scale
// from kRamScale's start to `scale_max`.
float ram_scale_position(uint32_t gib, uint32_t scale_max = kRamScale.second);

// The line under the memory sliders when the memory the settings keep is
// not what the game is given on this machine (`machine_gb`): a maximum
// above the machine's memory, a minimum above the maximum; none otherwise.
std::optional<std::string> memory_lowered_line(const RamResolution& resolution,
                                               std::optional<uint32_t> machine_gb);

// The line under the page's title: what the settings apply to (the memory
// to the selected server, the rest to the whole launcher).
std::string settings_scope_line(const InstanceInfo* inst);

void settings_page(const app::LauncherApp& app, ui::Ui& ui, const Backdrop* backdrop,
                   const ui::Rect& area, std::vector<app::Intent>& intents);

// Drawn by the root layout every frame while the confirmation is open.
void storage_confirm_dialog(const app::LauncherApp& app, ui::Ui& ui, const Backdrop* backdrop,
                            const ui::Rect& frame, std::vector<app::Intent>& intents);

} // namespace ezu
