// The server page's body under the hero card: the live status row of the
// game server, the description and the media gallery, in a scroll area of
// its own per server. The gallery keeps the media list fresh through its
// cache and opens the lightbox on a tile click.
//
// The gallery is a horizontal strip of tiles that slide in one after
// another; the strip scrolls sideways with a horizontal wheel, with the
// ordinary wheel until it reaches an end (the page then scrolls on), and
// with its thin bar. Nothing here waits for the network: the media list and
// the pictures come from shared caches whose fetches run on workers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/view/content.h"
#include "model/instance.h"
#include "ui/catalogue/home_page.h"
#include "ui/catalogue/remote_image.h"
#include "ui/kit/color.h"
#include "ui/kit/geometry.h"
#include "ui/kit/ui.h"

namespace ezu {

// The body in its scroll area over `body`, at content opacity `a`.
void server_body(ui::Ui& ui, const app::LauncherApp& app, ServerPages& pages,
                 const InstanceInfo& instance, const ui::Rect& body, float a);

// ---- Pure rules of the body and its tiles ----------------------------------

// The status row: its text and the colour of its dot. `status` is the last
// ping result of the instance (none before the first).
struct StatusLine {
    std::string text;
    ui::Color32 dot;
};
StatusLine server_status_line_text(const ServerStatus* status, std::string_view server_addr);

// What stands in the gallery's place. No entry counts as a fetch running.
enum class MediaDisplay { Spinner, Nothing, Gallery };
MediaDisplay media_display(const std::optional<app::FetchEntry<MediaItem>>& entry);

// The gallery's reveal memory: when the current reveal began and when the
// gallery was last drawn (GUI seconds, and the number of that frame).
struct RevealMemory {
    float start = 0;
    float last = 0;
    uint64_t frame = 0;
};
// This frame's memory: the reveal restarts at `now` on first sight, after a
// gap of more than 0.25 s, or when the clock went back. A gallery drawn in
// the frame just before this one was never out of sight, however long ago
// that frame was: an idle window draws nothing until something changes.
RevealMemory next_reveal(std::optional<RevealMemory> kept, float now, uint64_t frame);
// Whether the last of `count` tiles is still sliding in.
bool reveal_running(float now, float start, size_t count);

// Tile i's reveal at GUI time `now`: 0.08 s behind the one before, 0.45 s
// long, cubic ease-out; it slides 60 points in from the right.
struct TileReveal {
    float progress = 0;
    float eased = 0;
    uint8_t alpha = 0;
    float slide = 0;
};
TileReveal tile_reveal(float now, float start, size_t index);

// The words over a tile whose picture is not drawn: "Загружается…" while
// it comes, "Не загрузилось" once it failed (a failed picture is never
// asked for again), none past the pictures' budget (the tile waits).
std::optional<std::string_view> media_tile_placeholder(ui::RemoteImageState state);

// A video link: the kind "video" (exactly), or the absolute URL, lower-cased,
// containing one of the video-link fragments or ending in .mp4, .webm or .mov.
bool is_video_media(std::string_view kind, std::string_view absolute_url);

} // namespace ezu
