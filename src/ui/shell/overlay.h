// The in-game overlay: while the overlay mode is on (a game runs and the
// hot key brought it up), the window is a small panel drawn instead of the
// root layout: the logo and name, the wallet balance, the friends with
// their presence, and two buttons, back to the full launcher and end the
// game. Escape hides it as the hot key does. It keeps no state of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/intent.h"
#include "app/view/account.h"
#include "ui/kit/ui.h"
#include "ui/look/assets.h"

namespace ezu {

// A friend row's second line: "в лаунчере", "играет · {id}" (an id longer
// than 14 bytes cut on a character boundary, with "…"), else "оффлайн".
// Names and ids are drawn as the friends page draws them (friend_text).
std::string overlay_friend_status(const Friend& f);

// The list as shown, in the friends page's order (friends_order): playing
// first, then online, then the rest, each by user name in byte order.
std::vector<Friend> overlay_friend_order(std::vector<Friend> friends);

// Friends whose status is anything but exactly "offline".
size_t overlay_online_count(const std::vector<Friend>& friends);

// The whole window: the frame and the panel inside it.
void overlay_window(const app::LauncherApp& app, ui::Ui& ui, const AssetTextures& assets,
                    const ui::Rect& frame, std::vector<app::Intent>& intents);

} // namespace ezu
