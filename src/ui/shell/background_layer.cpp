#include "ui/shell/background_layer.h"

#include <algorithm>

#include <imgui.h>

#include "build_inputs.h"
#include "ui/kit/layers.h"
#include "ui/look/assets.h"
#include "ui/look/backdrop.h"

namespace ezu {

namespace {

using namespace std::chrono_literals;

// The veils over pictures and videos: the given strength over a dark
// picture, more over a light one, as much as brings its light parts down to
// kLightTarget, so that the texts above it stay readable (the window's
// readability check runs over a near-white picture). The glass panels show
// the backdrop through the same veil.
constexpr ui::Color32 kPictureVeil = ui::Color32::premultiplied(5, 7, 10, 77);
constexpr ui::Color32 kVideoVeil = ui::Color32::premultiplied(8, 10, 15, 115);
constexpr float kLightTarget = 40;

// The veil of the given colour at the alpha a picture of that light level
// needs. The veil's own colour counts: a dark blue veil made nearly opaque
// over a white picture leaves its own light, not black, so the alpha is the
// one that brings the light parts down to the target from the veil's grey
// level rather than from zero.
ui::Color32 veil_for(ui::Color32 given, float light) {
    const float own = given.a > 0 ? (0.2126f * given.r + 0.7152f * given.g + 0.0722f * given.b) *
                                        255.0f / float(given.a)
                                  : 0.0f;
    const uint8_t a = ui::veil_alpha_for(light - own, kLightTarget - own, given.a);
    if (a == given.a) return given;
    // The colour bytes scale with the alpha (premultiplied).
    const float k = given.a > 0 ? float(a) / float(given.a) : 0.0f;
    return ui::Color32::premultiplied(ui::u8(given.r * k), ui::u8(given.g * k), ui::u8(given.b * k),
                                      a);
}

// What a veil leaves of the light beneath it, as a tint.
ui::Color32 left_by(ui::Color32 veil) {
    const auto k = uint8_t(255 - veil.a);
    return ui::Color32::rgb(k, k, k);
}

ui::Color32 opaque(const Rgb& c) {
    return ui::Color32::rgb(c.r, c.g, c.b);
}

// A texture over the rectangle, cropped to cover it.
void paint_cover(const ui::Painter& p, const ui::Rect& r, const ui::TextureHandle& tex) {
    if (!tex || tex->width() <= 0 || tex->height() <= 0) return;
    const ui::CoverUv uv =
        ui::cover_uv(float(tex->width()), float(tex->height()), r.width(), r.height());
    p.image(tex->id(), r, ui::Rect{{uv.u0, uv.v0}, {uv.u1, uv.v1}}, ui::Color32::white());
}

void start(const app::LauncherApp& app, BackgroundLayer& layer) {
    layer.started = true;
    layer.custom_preset = app.config().background_id == "custom";
    ui::RemoteImageSettings s;
    s.content = &app.content();
    s.repaint = app.wake_fn();
    // A few uploads per frame: a page of pictures that arrive together never
    // stalls one frame with all of them.
    s.uploads_per_window = 3;
    // Every picture of the pages goes through this cache: what a person
    // browsed through stays bounded, and so does a page full of pictures.
    // Room for the lightbox's picture at the texture limit (64 MiB) beside
    // the page's own.
    s.texture_budget = size_t{128} << 20;
    // Pictures of pages left behind are let go after a while, so the window
    // a person leaves open beside the game holds the pages on screen only.
    s.release_unused_after = std::chrono::seconds(30);
    s.clock = &app.clock();
    layer.images = std::make_unique<ui::RemoteImageCache>(s);
    layer.default_video = std::make_unique<ui::VideoBackground>(
        default_video_url(app.config().backend_url), 30202450, app.data_dir() / "bg_video60.ezbg",
        true, app.clock());
    if (!layer.default_video->has_frames())
        layer.wants.videos.push_back(layer.default_video->download_want());
}

// The preset path: custom textures, the built-in picture, the smoke
// backdrop, then the scene.
ui::TextureHandle paint_preset(const app::LauncherApp& app, ui::Ui& ui, BackgroundLayer& layer,
                               const ui::Rect& frame) {
    // The service's picture is fetched only for a window that draws it.
    layer.custom_preset = app.config().background_id == "custom";
    if (layer.custom_preset) {
        if (!layer.custom_drawn) layer.wants.custom_background = true;
        layer.custom_drawn = true;
        layer.custom.update(ui.textures(), app.content().custom_background);
    }
    const BackgroundPicture* pic = default_background_rgba();
    if (!layer.smoke_texture && pic) {
        layer.smoke_texture = ui.textures().upload(
            "ezu-bg-smoke", ui::ColorImage{pic->width, pic->height, pic->pixels},
            ui::Filter::Linear);
    }
    if (!layer.custom_preset && (!layer.backdrop_is_smoke || !layer.backdrop)) {
        const ui::RgbaImage& buf = *default_smoke_backdrop();
        layer.backdrop = ui.textures().upload(
            "ezu-backdrop-smoke",
            ui::ColorImage::from_rgba_unmultiplied(buf.width, buf.height, buf.pixels),
            ui::Filter::Linear);
        layer.backdrop_is_smoke = true;
    }
    const ui::Painter p = ui.painter();
    const ui::TextureHandle smoke = layer.backdrop ? layer.backdrop : layer.smoke_texture;
    auto custom = layer.custom.texture();
    if (layer.custom_preset && custom && custom->width() > 0 && custom->height() > 0) {
        paint_cover(p, frame, custom);
        layer.drawn = "custom";
        // No veil over a dark picture, as much as a light one needs.
        const ui::Color32 veil =
            veil_for(ui::Color32::premultiplied(0, 0, 0, 0), layer.custom.light_level());
        if (veil.a > 0) p.rect_filled(frame, {}, veil);
        layer.veil_tint = left_by(veil);
    } else {
        p.rect_filled(frame, {}, ui::Color32::hex(0x05070C));
        paint_cover(p, frame, smoke);
        layer.drawn = smoke ? "smoke" : "fill";
        layer.veil_tint = ui::Color32::white();
    }
    if (layer.custom_preset && layer.custom.backdrop_texture())
        return layer.custom.backdrop_texture();
    return layer.backdrop;
}

// A loaded video: the blurred frame under a dark veil, on the base fill
// until the first frame is decoded. The window draws again only when the
// next frame is due, or when a decoded one arrives (its job wakes it).
ui::TextureHandle paint_video(const app::LauncherApp& app, ui::Ui& ui, BackgroundLayer& layer,
                              ui::VideoBackground& v, const ui::Rect& frame, ui::Color32 base,
                              std::string_view name) {
    const ui::Painter p = ui.painter();
    p.rect_filled(frame, {}, base);
    const ImVec2 scale = ImGui::GetIO().DisplayFramebufferScale;
    const int width = std::max(1, int(frame.width() * std::max(scale.x, 1.f)));
    const int height = std::max(1, int(frame.height() * std::max(scale.y, 1.f)));
    ui::TextureHandle tex =
        v.update_backdrop(ui.textures(), app.content(), layer.wants, width, height);
    paint_cover(p, frame, tex);
    layer.drawn = tex ? name : "fill";
    // The video changes below the page several times a second; the page
    // itself, veil included, seldom does: the renderer keeps it apart and
    // lays it over each new picture (ui/kit/layers.h).
    if (tex) ui::mark_backdrop_end(p.draw_list(), tex->id());
    // The veil follows the video's light, measured on its first decoded
    // frame; until then the dark default.
    const ui::Color32 veil = veil_for(kVideoVeil, v.light().value_or(0.f));
    p.rect_filled(frame, {}, veil);
    layer.veil_tint = left_by(veil);
    layer.backdrop = tex;
    layer.backdrop_is_smoke = false;
    if (auto due = v.repaint_in(app.content()))
        ui.repainter().request_repaint_after(std::max(*due, std::chrono::nanoseconds(1ms)));
    return tex;
}

} // namespace

std::string default_video_url(std::string_view backend_url) {
    std::string_view host = build_inputs::kVideoHost;
    if (host == build_inputs::kWebOrigin) host = backend_url;
    while (!host.empty() && host.back() == '/')
        host.remove_suffix(1);
    return std::string(host) + "/_bg/bg_video60.ezbg";
}

namespace {

ui::TextureHandle paint_source(const app::LauncherApp& app, ui::Ui& ui, BackgroundLayer& layer,
                               const ui::Rect& frame) {
    // A change of the selected instance rebuilds its own background.
    const InstanceInfo* sel = app::selected_instance(app);
    const std::optional<std::string> owner = sel ? std::optional(sel->id) : std::nullopt;
    if (!layer.owner_known || owner != layer.theme_owner_id) {
        layer.owner_known = true;
        layer.theme_owner_id = owner;
        layer.base_bg = sel && sel->theme ? parse_hex_color(sel->theme->base_bg) : std::nullopt;
        layer.instance = ui::build_instance_background(sel, app.config().backend_url,
                                                       app.data_dir(), app.clock());
        if (!std::holds_alternative<ui::NoInstanceBackground>(layer.instance)) {
            layer.backdrop.reset();
            layer.backdrop_is_smoke = false;
        }
    }
    const ui::Painter p = ui.painter();
    const ui::Color32 base =
        layer.base_bg ? opaque(*layer.base_bg) : ui::Color32::premultiplied(2, 3, 3, 64);

    if (auto* colour = std::get_if<ui::ColorBackground>(&layer.instance)) {
        p.rect_filled(frame, {}, opaque(colour->color));
        layer.drawn = "instance_colour";
        layer.backdrop.reset();
        layer.backdrop_is_smoke = false;
        return nullptr;
    }
    if (auto* image = std::get_if<ui::ImageBackground>(&layer.instance)) {
        p.rect_filled(frame, {}, base);
        // While loading, the worker wakes the frame when the picture is
        // there; a failed picture stays on the base fill without repaints.
        // The glass over the picture shows its blurred copy, as it does over
        // a video: a dialog over a page then reads against the veiled
        // picture, not against whatever the page shows beneath it.
        // Decoded at the window's size, which it covers.
        if (auto tex = layer.images->texture(ui.textures(), image->url, image->url, true,
                                             ui::drawn_pixels(frame.size()))) {
            paint_cover(p, frame, tex->texture);
            layer.drawn = "instance_picture";
            // Like the video's, the veil follows the picture's light.
            const ui::Color32 veil = veil_for(kPictureVeil, tex->light);
            p.rect_filled(frame, {}, veil);
            layer.veil_tint = left_by(veil);
            layer.backdrop = tex->backdrop;
        } else {
            layer.drawn = "fill";
            layer.backdrop.reset();
        }
        layer.backdrop_is_smoke = false;
        return layer.backdrop;
    }
    if (auto* video = std::get_if<std::shared_ptr<ui::VideoBackground>>(&layer.instance)) {
        ui::VideoBackground& v = **video;
        const app::ContentView& content = app.content();
        if (v.has_frames() || (!content.video_downloading(v.path()) && v.load_file()))
            return paint_video(app, ui, layer, v, frame, base, "instance_video");
        const bool wanted = content.video_due(v.path(), app.clock().now());
        if (wanted) layer.wants.videos.push_back(v.download_want());
        p.rect_filled(frame, {}, base);
        layer.drawn = "fill";
        // A download's end wakes the window by itself; without one, look
        // again when the next attempt may start: never every frame.
        if (!wanted && !content.video_downloading(v.path()))
            ui.repainter().request_repaint_after(app::kVideoRetryPause);
        return nullptr;
    }
    ui::VideoBackground& dv = *layer.default_video;
    const app::ContentView& content = app.content();
    if (dv.has_frames() || (!content.video_downloading(dv.path()) && dv.load_file()))
        return paint_video(app, ui, layer, dv, frame, ui::Color32::hex(0x06080B), "video");
    const bool wanted = content.video_due(dv.path(), app.clock().now());
    if (wanted) layer.wants.videos.push_back(dv.download_want());
    // The download's end wakes the window: nothing to look for before.
    return paint_preset(app, ui, layer, frame);
}

} // namespace

ui::TextureHandle paint_window_background(const app::LauncherApp& app, ui::Ui& ui,
                                          BackgroundLayer& layer, const ui::Rect& frame) {
    if (!layer.started) start(app, layer);
    layer.painted = true;
    const bool was_drawn = layer.custom_drawn;
    layer.custom_drawn = false;
    ui::TextureHandle backdrop = paint_source(app, ui, layer, frame);
    // Out of sight (another preset, the instance's own background or the
    // default video in front): its textures and the slice's pictures go.
    if (was_drawn && !layer.custom_drawn) {
        layer.custom.release();
        layer.wants.custom_background_released = true;
    }
    return backdrop;
}

} // namespace ezu
