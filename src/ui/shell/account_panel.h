// The account side panel at the window's right edge in the full layout:
// the account card (skin head, name, "online" marker, wallet balance with
// its gem and the round "+" that opens the wallet tab) and, below it, the
// news and links boxes. It is 310 px wide and slides out while a server
// page opens, its contents fading with it; a narrow window has none.
//
// The skin head is the account's skin from the window's picture cache, the
// built-in default head while it loads, after a failure or without a skin.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/intent.h"
#include "ui/catalogue/remote_image.h"
#include "ui/kit/ui.h"
#include "ui/look/assets.h"

namespace ezu {

// The panel's width at server-page progress p: 310 · (1 − e).
float account_panel_width(float p);
// Below this width of the content the panel stays hidden: beside the
// sidebar it would leave the page a column too narrow for its cards. The
// account stays one click away in the sidebar's profile entry.
inline constexpr float kAccountPanelLeastContent = 960;
// The panel's width at progress p in content `content_width` wide: as
// above, or none in a content narrower than kAccountPanelLeastContent.
float account_panel_width(float p, float content_width);

// The line under the card's name: online with a session, else that nobody
// is signed in.
std::string_view account_status_text(bool signed_in);

// "{backend}/textures/skins/{uuid}.png?v={version}" with every trailing "/"
// of the backend address dropped; none without a uuid or for a version
// below 1.
std::optional<std::string> skin_url(std::string_view backend_url, std::string_view uuid,
                                    std::optional<int64_t> version);

// The card's name: "Player" without a session, else the display name when
// not empty, else the game name.
std::string account_display_name(const app::LauncherApp& app);

// The contents' opacity at panel width w: transparent up to 24 px, opaque
// from 174 px.
float account_panel_opacity(float w);

// The panel against the content rectangle's right edge.
void account_side_panel(const app::LauncherApp& app, ui::Ui& ui, const AssetTextures& assets,
                        const ui::RemoteImageCache* images, const ui::Rect& content, float p,
                        std::vector<app::Intent>& intents);

} // namespace ezu
