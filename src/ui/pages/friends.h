// The friends page: the header with the number of friends online, the
// notice of the last friends action, and in a scroll area the add-friend
// form, the incoming requests with "Принять" and "Отклонить", and the
// friends list ordered by presence with a remove button per row, which
// asks "Удалить из друзей?" in the row before anything goes out; while the
// list is not there or empty, a loading, failure or empty card instead.
//
// Names, request texts and instance ids come from the service and are drawn
// only through `friend_text`: invalid UTF-8, control characters and
// bidirectional marks never reach the renderer, and every shortening cuts
// between characters, never inside one. The in-game overlay draws its friend
// rows in `friends_order` with the same texts.
//
// The page reads the application's view and hands in intents; the nickname
// being typed lives in the GUI's temporary memory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/intent.h"
#include "ui/kit/ui.h"
#include "ui/look/palette.h"
#include "ui/look/widgets.h"

namespace ezu {

// The longest name the page keeps before fitting it to its width.
inline constexpr size_t kFriendTextMaxChars = 64;
// How much of a playing friend's instance id the status line shows.
inline constexpr size_t kFriendInstanceMaxChars = 14;

// A text from the service made safe to draw: see the top of this file.
std::string friend_text(std::string_view raw, size_t max_chars = kFriendTextMaxChars);

// Presence order: playing, then online, then everything else (exact,
// case-sensitive status words); by user name byte-wise within a group.
bool friends_order(const Friend& a, const Friend& b);
// A copy sorted stably by friends_order.
std::vector<Friend> friends_in_order(std::vector<Friend> friends);
// The same order as positions in `friends`.
std::vector<size_t> friends_order_indices(const std::vector<Friend>& friends);
// That order, kept between frames in the GUI's store and sorted again only
// when a name or a status changed.
const std::vector<size_t>& friends_order_kept(ui::Ui& ui, const std::vector<Friend>& friends);

// The friends whose status is anything but exactly "offline".
size_t friends_online_count(const std::vector<Friend>& friends);

// The name a row shows: the display name when there is one, else the user
// name, through friend_text.
std::string friend_row_name(const Friend& f);

struct FriendStatusText {
    std::string text;
    bool here = false; // green, else grey
};
// "В лаунчере", "Играет ({})" with at most kFriendInstanceMaxChars
// characters of the instance id and "…" after a longer one, or "Не в сети".
FriendStatusText friend_status_text(const Friend& f);

// Whether a notice is a failure (drawn in the warning colour): anything but
// the texts of a done action, so that the service's own refusal
// ("Пользователь не найден") reads as one.
bool friends_notice_is_error(std::string_view notice);

// The text as it fits `max_width` on one line in `font`: whole when it
// fits, else its longest prefix of whole characters followed by "…", else
// "…" alone.
std::string fit_text_width(ui::Ui& ui, std::string_view text, const ui::FontId& font,
                           float max_width);

void friends_page(const app::LauncherApp& app, ui::Ui& ui, const AccentPalette& palette,
                  const Backdrop* backdrop, const ui::Rect& area,
                  std::vector<app::Intent>& intents);

} // namespace ezu
