// The media lightbox: one gallery item large over the server page, grown
// out of its tile, with its caption, a play button for video links and a
// close button. Escape, a click outside the box, the close button and the
// play button close it; the play button also opens the item's link, which
// goes to the core as an intent (only http and https links are opened).
// A closing lightbox is not restarted by further triggers, and it is cleared
// once its closing animation has run out.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/intent.h"
#include "ui/catalogue/home_page.h"
#include "ui/kit/geometry.h"
#include "ui/kit/ui.h"

namespace ezu {

// Draws `pages.lightbox` over the page rectangle; clears it once it has
// closed. Does nothing while none is set.
void media_lightbox(ui::Ui& ui, ServerPages& pages, const ui::Rect& page,
                    std::vector<app::Intent>& intents);

// ---- Pure rules ------------------------------------------------------------

inline constexpr double kLightboxSeconds = 0.32;

// 1 - (1 - t)^3.
float ease_out_cubic(float t);

// The open amount t in 0..1 at `now`: growing over 0.32 s from the opening
// click, then shrinking from 1 over 0.32 s from the start of closing
// (whatever size the box had when closing began).
float lightbox_progress(const LightboxState& lb, double now);

// The box the lightbox grows to: centred on the page, 0.86 of its width and
// height, each capped on its own (1280 wide, 800 high).
ui::Rect lightbox_target(const ui::Rect& page);

// a moved toward b by e, corner by corner.
ui::Rect lerp_rect(const ui::Rect& a, const ui::Rect& b, float e);

// A w x h picture fitted inside `box` keeping its aspect, centred; none when
// either side is not above zero.
std::optional<ui::Rect> fit_picture(const ui::Rect& box, float w, float h);

// Whether the caption is drawn at eased progress e.
bool caption_shown(std::string_view caption, float e);

// What happened this frame that may close the lightbox.
struct LightboxTriggers {
    bool close_button = false;
    bool outside_click = false;
    bool escape = false;
    bool play = false;
};
// Applies the closing rules to `lightbox` at progress t (as computed at the
// start of the frame): a closing one whose animation has run out is
// cleared; an open one starts closing on any trigger. Returns whether the
// item's link is to be opened (a play click, also while closing).
bool apply_lightbox_rules(std::optional<LightboxState>& lightbox, const LightboxTriggers& triggers,
                          float t, double now);

// Whether the lightbox still moves and wants the next frame.
bool lightbox_wants_frame(const std::optional<LightboxState>& lightbox, float t);

} // namespace ezu
