// The window background (the second layer of the root layout): the selected
// instance's own background (picture, video or colour) first, then the
// default video once its file is there, then the preset (the smoke picture,
// or the service's custom picture when the configuration asks for it). It
// also yields the blurred backdrop the glass panels show. GUI thread only;
// pictures, the custom background and the video files come from the
// application's content slice, which wakes the frame when they arrive, and
// nothing here asks for a repaint in a loop while a picture or video is
// missing or failed.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "model/instance_settings.h"
#include "ui/catalogue/remote_image.h"
#include "ui/kit/ui.h"
#include "ui/shell/custom_background.h"
#include "ui/shell/instance_background.h"
#include "ui/shell/video_background.h"

namespace ezu {

struct BackgroundLayer {
    bool started = false;
    bool custom_preset = false;
    std::unique_ptr<ui::RemoteImageCache> images;
    ui::CustomBackground custom;
    // The custom picture was drawn in the last frame.
    bool custom_drawn = false;
    // What the layer asks of the content slice this frame (its videos and
    // the custom background); the shell hands it in with the pages' wants.
    app::ContentWants wants;
    std::unique_ptr<ui::VideoBackground> default_video;
    bool owner_known = false;
    std::optional<std::string> theme_owner_id;
    ui::InstanceBackground instance;
    std::optional<Rgb> base_bg;
    ui::TextureHandle smoke_texture;
    ui::TextureHandle backdrop;
    bool backdrop_is_smoke = false;
    // What the veil over the current source leaves of its light, for the
    // glass panels that show the backdrop (white: no veil).
    ui::Color32 veil_tint = ui::Color32::white();
    // What covers the window in the last frame, for the scripted tests that
    // must not look at a page before its backdrop has come: "smoke",
    // "custom" (the service's picture), "video", "instance_picture",
    // "instance_video", "instance_colour", or "fill" (a plain fill while a
    // picture or video is still on its way).
    std::string_view drawn = "none";
    // Whether the last frame painted the backdrop at all: the ban screen and
    // the in-game panel paint none, and `drawn` then tells what the last
    // page frame had under it.
    bool painted = false;
};

// The default video's address: the video host's "/_bg/bg_video60.ezbg". A
// build whose video host is its own service origin (the demo build) takes
// the service in use instead, so a launcher pointed at another service
// finds its video there too.
std::string default_video_url(std::string_view backend_url);

// Paints the background over `frame` and returns the texture the glass
// panels show behind them (none under an instance picture or colour).
ui::TextureHandle paint_window_background(const app::LauncherApp& app, ui::Ui& ui,
                                          BackgroundLayer& layer, const ui::Rect& frame);

} // namespace ezu
