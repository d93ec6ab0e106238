/*
 * Shows one gallery item enlarged over the window and decides frame by frame when it goes away.
 * The drawing entry turns the clock into a linear progress t and an eased e; e then sets the size
 * of the box and the strength of the dim, the outline, the caption and the buttons. Clicks and
 * Escape are gathered into triggers and handed to the closing rules, the one place here that
 * changes or clears the shared state. The rules run after drawing, and the request for another
 * frame follows them, since it depends on the state they leave behind.
 */
#include "ui/catalogue/media_lightbox.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "model/paths.h"
#include "ui/catalogue/remote_image.h"
#include "ui/kit/id.h"
#include "ui/look/spinner.h"
#include "ui/look/theme.h"

namespace ezu {

namespace {

using ui::Color32;

constexpr float kBoxRadius = 14;
constexpr float kPictureRadius = 6;
constexpr float kHoverSeconds = 0.12f;
constexpr float kFadeSeconds = 0.28f;
constexpr Color32 kLoadingFill = Color32::hex(0x141416);
constexpr Color32 kPictureFill = Color32::hex(0x0F0F11);
constexpr Color32 kLoadingText = Color32::hex(0xB4B4B4);
constexpr Color32 kCaption = Color32::hex(0xDCDCDC);
constexpr Color32 kCloseMark = Color32::hex(0xE6E6E6);

// The picture (or its loading box) in X.
void paint_picture(ui::Ui& ui, const ui::Painter& p, const ServerPages& pages,
                   const LightboxState& lb, const ui::Rect& x, const std::string& name_part) {
    const ui::Id fade_id = ui::uid("pd_lightbox_img_fade", name_part, lb.media_id);
    std::optional<ui::RemoteTexture> tex;
    const std::string key = fmt::format("lightbox-{}-{}", name_part, lb.media_id);
    if (pages.images) tex = pages.images->texture(ui.textures(), lb.url, key);
    if (!tex) {
        // Holds the fade at 0 while there is no texture, so the picture starts out transparent
        // when it arrives.
        ui.set_animated_value(fade_id, 0);
        p.rect_filled(x, ui::Radii::same(kBoxRadius), kLoadingFill);
        // With no picture cache yet the state counts as loading: the spinner shows, not the
        // failure text.
        const ui::RemoteImageState state =
            pages.images ? pages.images->state(key) : ui::RemoteImageState::Loading;
        if (state == ui::RemoteImageState::Failed) {
            p.text(x.center(), ui::Align2::center_center(), "Не удалось загрузить картинку",
                   proportional(13), kLoadingText);
        } else {
            // The shared spinner over the words: the box is busy, not empty.
            const ImVec2 c = x.center();
            paint_spinner_dots(p, {c.x, c.y - 14}, colors::accent, ui.time());
            p.text({c.x, c.y + 12}, ui::Align2::center_center(), "Загружается…", proportional(13),
                   kLoadingText);
            // The spinner moves with the clock, and a fully open lightbox asks for no frames
            // itself; without this request the dots would stand still. The failure text is static
            // and needs none.
            ui.request_repaint();
        }
        return;
    }
    const float f = ui.animate_value(fade_id, 1, kFadeSeconds);
    p.rect_filled(x, ui::Radii::same(kBoxRadius), kPictureFill);
    // A texture with a zero side gives no rectangle, and then just the dark fill is left.
    const std::optional<ui::Rect> pic =
        fit_picture(x, float(tex->texture->width()), float(tex->texture->height()));
    if (pic)
        p.rect_textured(*pic, ui::Radii::same(kPictureRadius), tex->texture->id(), {{0, 0}, {1, 1}},
                        Color32::white().at_alpha(ui::u8(255 * f)));
}

// The round play button over the box's centre; true when clicked.
bool play_button(ui::Ui& ui, const ui::Painter& p, const ui::Rect& x, ui::Id id, float e) {
    const ImVec2 c = x.center();
    // The click area is a 96-point square, fixed in size, while the painted circle grows from
    // radius 48 to 52 on hover.
    const ui::Response r = ui.interact(ui::Rect::from_center_size(c, {96, 96}), id);
    const float h = ui.animate_bool(id.with("hover"), r.hovered, kHoverSeconds);
    if (r.hovered) ui.set_pointer_hand();
    p.circle_filled(c, 48 + 4 * h, Color32::black().at_alpha(ui::u8(200 * e)));
    ui::Mesh tri;
    const Color32 white = Color32::white().at_alpha(ui::u8(255 * e));
    tri.vertices = {{{c.x - 19.2f, c.y - 26.4f}, {}, white},
                    {{c.x - 19.2f, c.y + 26.4f}, {}, white},
                    {{c.x + 26.4f, c.y}, {}, white}};
    tri.indices = {0, 1, 2};
    p.mesh(tri);
    return r.clicked;
}

// The close button in the page's top-right corner; true when clicked.
bool close_button(ui::Ui& ui, const ui::Painter& p, const ui::Rect& page, ui::Id id, float e) {
    // A 36-point square, 16 points in from the page's top and right edges. It hangs on the page
    // and not on the box, so it keeps its place while the box grows.
    const ui::Rect r{{page.max.x - 52, page.min.y + 16}, {page.max.x - 16, page.min.y + 52}};
    const ui::Response resp = ui.interact(r, id);
    const float h = ui.animate_bool(id.with("hover"), resp.hovered, kHoverSeconds);
    if (resp.hovered) ui.set_pointer_hand();
    p.circle_filled(r.center(), 16,
                    Color32::rgb(ui::u8(20 + 40 * h), 20, 22).at_alpha(ui::u8(220 * e)));
    p.text(r.center(), ui::Align2::center_center(), "\xE2\x9C\x95", proportional(18),
           kCloseMark.at_alpha(ui::u8(255 * e)));
    return resp.clicked;
}

} // namespace

// Fast at first, slow at the end: t = 0.5 already gives 1 - 0.125 = 0.875.
float ease_out_cubic(float t) {
    const float u = 1 - t;
    return 1 - u * u * u;
}

float lightbox_progress(const LightboxState& lb, double now) {
    // Closing counts down from 1: 0.08 s after closing_since the value is 1 - 0.08 / 0.32 = 0.75.
    const double p = lb.closing ? 1 - std::max(0.0, now - lb.closing_since) / kLightboxSeconds
                                : (now - lb.opened_at) / kLightboxSeconds;
    // The clamp lets a finished closing reach exactly 0, which apply_lightbox_rules tests for
    // before it clears the state.
    return float(std::clamp(p, 0.0, 1.0));
}

// A page of 1000 x 1200 gives 860 x 800: the width stays under its cap, while the height of 1032
// is cut.
ui::Rect lightbox_target(const ui::Rect& page) {
    const float w = std::min(0.86f * page.width(), 1280.0f);
    const float h = std::min(0.86f * page.height(), 800.0f);
    return ui::Rect::from_center_size(page.center(), {w, h});
}

ui::Rect lerp_rect(const ui::Rect& a, const ui::Rect& b, float e) {
    return {a.min + (b.min - a.min) * e, a.max + (b.max - a.max) * e};
}

std::optional<ui::Rect> fit_picture(const ui::Rect& box, float w, float h) {
    // Written as a negated comparison so that NaN is turned away together with zero and negative
    // sides.
    if (!(w > 0) || !(h > 0)) return std::nullopt;
    const float r = w / h;
    // The narrower fit wins. In a box of 860 x 800 (ratio 1.075) a 1920 x 1080 picture (1.778)
    // takes the full width and is 483.75 high; a 600 x 800 one (0.75) takes the full height. The
    // lower bound on the height avoids dividing by zero for a flat box.
    const ImVec2 size = box.width() / std::max(box.height(), 1e-6f) < r
                            ? ImVec2{box.width(), box.width() / r}
                            : ImVec2{box.height() * r, box.height()};
    return ui::Rect::from_center_size(box.center(), size);
}

bool caption_shown(std::string_view caption, float e) {
    // Same threshold as the caption's opacity in media_lightbox, which starts from 0 at e = 0.5,
    // so the text fades in without a jump.
    if (!(e > 0.5f)) return false;
    return std::any_of(caption.begin(), caption.end(), [](char c) {
        return c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f';
    });
}

bool apply_lightbox_rules(std::optional<LightboxState>& lightbox, const LightboxTriggers& triggers,
                          float t, double now) {
    if (!lightbox) return false;
    // Kept apart from the branches below, so a play click in the very frame that clears the
    // lightbox still opens the link.
    const bool open_link = triggers.play;
    if (lightbox->closing) {
        if (t <= 0) lightbox.reset();
    } else if (triggers.close_button || triggers.outside_click || triggers.escape ||
               triggers.play) {
        lightbox->closing = true;
        lightbox->closing_since = now;
    }
    return open_link;
}

bool lightbox_wants_frame(const std::optional<LightboxState>& lightbox, float t) {
    // An empty state also answers true: after the frame that cleared the lightbox, one more is
    // needed to show the page without it.
    return !(lightbox && !lightbox->closing && t >= 0.99999997f);
}

void media_lightbox(ui::Ui& ui, ServerPages& pages, const ui::Rect& page,
                    std::vector<app::Intent>& intents) {
    if (!pages.lightbox) return;
    // A copy, because apply_lightbox_rules may reset the original before the link is read from it
    // at the end.
    const LightboxState lb = *pages.lightbox;
    const double now = ui.time();
    const float t = lightbox_progress(lb, now);
    const float e = ease_out_cubic(t);
    const std::string name_part = instance_name_part(lb.instance_id);

    // The whole lightbox lies above the page: its backdrop blocks the page's
    // own areas, and its buttons lie above the backdrop.
    // The dim covers the whole window (sidebar and side panel too); the
    // title bar's buttons lie on their own layer above it.
    const auto scope = ui.layer_scope(ui::Layer::Dialog);
    const ui::Rect window{{0, 0}, ImGui::GetIO().DisplaySize};
    const ui::Painter p = ui.layer_painter(ui::Layer::Dialog).with_clip(window);

    const ui::Rect x = lerp_rect(lb.source_rect, lightbox_target(page), e);
    const ui::Response bg = ui.interact(window, ui::uid("lightbox_bg", name_part, lb.media_id),
                                        ui::Sense::click_only());

    p.rect_filled(window, {}, Color32::black().at_alpha(ui::u8(200 * e)));
    paint_picture(ui, p, pages, lb, x, name_part);
    p.rect_stroke(x, ui::Radii::same(kBoxRadius),
                  {1.0f, Color32::white().at_alpha(ui::u8(40 * e))});
    if (caption_shown(lb.caption, e))
        p.text({x.center().x, x.max.y + 14}, {ui::Align::Center, ui::Align::Min}, lb.caption,
               proportional(13), kCaption.at_alpha(ui::u8((e - 0.5f) * 2 * 255)));

    const ui::Id area = ui::uid("lightbox_area", name_part, lb.media_id);
    LightboxTriggers triggers;
    if (lb.is_video) triggers.play = play_button(ui, p, x, area.with("play"), e);
    triggers.close_button = close_button(ui, p, page, area.with("close"), e);
    // The backdrop spans the whole window, the box included, so the pointer's position decides
    // whether a click was outside.
    triggers.outside_click = bg.clicked && !x.contains(ui.input().pointer().pos);
    triggers.escape = ui.input().take_key(ui::Key::Escape);

    if (apply_lightbox_rules(pages.lightbox, triggers, t, now))
        intents.push_back(app::intent::OpenLink{lb.url});
    // Asked after the rules: a box at rest with t = 1 that was just told to close must get its
    // next frame, or the closing would not start moving.
    if (lightbox_wants_frame(pages.lightbox, t)) ui.request_repaint();
}

} // namespace ezu
