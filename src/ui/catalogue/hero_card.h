// The server page's hero card and its play area: the banner across the
// card (or a placeholder with the server's initial), the title plate with
// the game version, the official badge, the buttons that open the install
// folder and ask for a full reinstall, the play button that mirrors every
// launch state (or the access badge when the service has closed the
// server), and above them the pill with the last failure or the download's
// progress. The card keeps no state besides the GUI's animations; every
// click goes to the core as an intent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/intent.h"
#include "app/view/content.h"
#include "ui/catalogue/home_page.h"
#include "ui/kit/color.h"
#include "ui/kit/geometry.h"
#include "ui/kit/painter.h"
#include "ui/kit/ui.h"
#include "ui/look/status_line.h"
#include "ui/look/widgets.h"

namespace ezu {

// ---- Rules without drawing ----------------------------------------------------

// The play state the card shows: the application's while it belongs to the
// selected instance (or to none), Idle while it belongs to another.
app::PlayState shown_play_state(const app::LauncherApp& app);
// Another server's play is under way (it shows in the mini window): Play
// here is refused until it ends.
bool other_server_busy(const app::LauncherApp& app);
inline constexpr std::string_view kOtherServerBusyText = app::kOtherPlayBusyText;
// The page says that Play here is refused: the pill over the button while
// another server's play is under way, or the status line after a press.
bool play_refusal_shown(const app::LauncherApp& app);

enum class AccessKind { Open, Premiere, Maintenance };
struct AccessGate {
    AccessKind kind = AccessKind::Open;
    bool bypass = false;
    std::string message;
};
// The selected instance's access: no entry, "" or "open" is open,
// "premiere" a premiere, any other text maintenance.
AccessGate access_gate(const app::LauncherApp& app);

// The preview's accent: six hex digits after trimming and dropping every
// leading "#"; none otherwise.
std::optional<ui::Color32> preview_accent(const PreviewData& preview);

// "  — KB/s" for 0, then B/s, KB/s, MB/s or GB/s right-aligned in four
// characters.
std::string format_speed(uint64_t bytes_per_s);
// "—" when the speed is 0 or above the bytes left; else "{}h {}m",
// "{}m {}s" or "{}s".
std::string format_eta(uint64_t remaining, uint64_t bytes_per_s);
// The progress pill's line: files, speed and time left.
std::string progress_line(const SyncProgress& progress, uint64_t shown_speed);
// The speed of a download from what of it arrived over the last seconds,
// on the GUI clock, fed each frame with its bytes done so far (kept under
// `key`); 0 until a second of it is known, and while nothing arrives for
// that long. A download that starts again from fewer bytes starts afresh.
// The sync's own figure stays 0 while a slow transfer finishes no piece,
// which left the line at "—" to the end.
uint64_t arrival_speed(ui::Ui& ui, const std::string& key, uint64_t bytes_done);

// Between frames: what the server page's play area drew in the frame that
// ended (none when it drew none), for a driver that reads the window: the
// button's label, and the download's line over it (empty when none) and
// whether that line told a speed.
struct PlayTextsDrawn {
    std::string button;
    std::string pill;
    bool pill_speed = false;
};
std::optional<PlayTextsDrawn> play_texts_drawn(ui::Ui& ui);

// The play button's label for a shown state; `p` is the download's fraction
// done. The percentage is the whole percent below it, the figure the status
// pill shows in the same frame; only the button's fill moves smoothly.
struct PlayLabel {
    std::string text;
    bool mono = true;
    float size = 18;
    // The stop colour instead of the accent.
    bool stop = false;
};
PlayLabel play_label(const app::PlayState& state, float p);

// The access badge's message on one line: line ends, tabs and other
// control characters made spaces, trimmed, and past 80 characters its
// first 78 and "…". The badge then fits it to its width.
std::string badge_message(std::string_view message);
// The line of a game's failure that says where its log is ("Лог: {path}");
// none when the failure names no log.
std::optional<std::string> failure_log_line(std::string_view failure);
// The failure pill's message: the first line that is not blank, trimmed;
// "Не удалось запустить" when there is none.
std::string failure_pill_message(std::string_view failure);

// The play button's width on a card `card_width` wide.
float play_button_width(float card_width);
// The play button on a card: 24 px from its right edge and 18 from its
// bottom, moved left as far as the status dot beside it (shown while the
// player may play a closed server) needs to lie within the card.
ui::Rect play_button_rect(const ui::Rect& card, bool status_dot);
// The status dot beside a play button, with its glow.
ui::Rect status_dot_extent(const ui::Rect& button);

// The region of the play button's pill shape left of its progress edge, as
// one convex polygon (empty below a visible width).
std::vector<ImVec2> progress_fill_polygon(const ui::Rect& button, float fill_width);

// What the status line draws: the application's latest status text and
// its age; under this page's play button also whether a press cancels and
// whether the text is the game's end said above the button already.
StatusLineInput status_line_input(const app::LauncherApp& app);
ButtonStatusLine button_status_line(const app::LauncherApp& app);

// ---- Drawing --------------------------------------------------------------------

struct HeroOptions {
    // Texts and controls.
    float content_opacity = 1;
    // The banner picture and its glow.
    float frame_opacity = 1;
    ui::Radii radii = ui::Radii::same(18);
};

// The hero card of `instance` over `card`.
void server_hero_card(const app::LauncherApp& app, ui::Ui& ui, const ServerPages& pages,
                      const Backdrop* backdrop, const InstanceInfo& instance, const ui::Rect& card,
                      const HeroOptions& options, std::vector<app::Intent>& intents);

} // namespace ezu
