// The account page: the header, the animated tab row, the sliding body of
// the selected tab (overview, statistics, wallet with the top-up form,
// security, skins, achievements) and the page's notice in the lower right
// corner; without a session only the prompt to log in.
//
// The page draws from the application's account views and hands in
// intents; the texts of the forms it keeps in the GUI's temporary store.
// Failures arrive already worded; nothing is mapped while drawing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/intent.h"
#include "ui/account/player3d.h"
#include "ui/kit/ui.h"
#include "ui/look/assets.h"
#include "ui/look/widgets.h"

namespace ezu {

// The tab row's keys and labels, in the row's order.
std::string_view profile_tab_key(app::ProfileTab tab);
std::string_view profile_tab_label(app::ProfileTab tab);

// The top-up form's amount: the typed digits when there are any, else the
// chip's amount (an index out of 0..3 counts as the nearest chip).
int64_t topup_amount(std::string_view typed, int chip);
// Why the amount cannot be paid; none when it can (50 to 100 000 roubles).
std::optional<std::string> topup_amount_problem(int64_t amount);
// The chip amounts in roubles.
inline constexpr int64_t kTopupChips[] = {100, 300, 500, 1000};

// The width of a notice of this text: 7.5 px per character and 36, kept
// within 160..420.
float profile_notice_width(std::string_view text);

// The notice's opacity at `now`: it fades in over 0.2 s, stays, and fades
// out from 3 s to 3.5 s. None while it is not shown at all: without a
// notice, past its time, and once another tab was chosen after it appeared.
std::optional<float> profile_notice_opacity(const app::AccountPageView& view, app::TimePoint now);

// The statistics chart's servers: the `n` entries with the most play time,
// largest first, equal times in the answer's order. One pass over the
// answer, however long it is.
std::vector<const PerServerStat*> top_servers(const std::vector<PerServerStat>& all, size_t n);

// The account page's typed passwords, e-mail and top-up amount go (a
// log-out): the next account starts with empty forms.
void forget_profile_forms(ui::Ui& ui);
// Whether any of those forms holds typed text.
bool profile_forms_typed(ui::Ui& ui);

void profile_page(const app::LauncherApp& app, ui::Ui& ui, const AssetTextures& assets,
                  const Backdrop* backdrop, const ui::Rect& area,
                  std::vector<app::Intent>& intents);
// The same with the textures of the player's look for the skins tab's
// preview and the header's avatar (the built-in default skin above).
void profile_page(const app::LauncherApp& app, ui::Ui& ui, const AssetTextures& assets,
                  const Backdrop* backdrop, const ui::Rect& area, const PlayerTextures& look,
                  std::vector<app::Intent>& intents);

} // namespace ezu
