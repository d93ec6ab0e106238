/*
 * Draws the account column at the right edge of the content from the application's view, afresh
 * each frame. account_side_panel turns the progress p into a width and the width into an opacity,
 * then hands that opacity to the card and to the scrolled boxes below, so one number drives both
 * the slide and the fade. The hover fade and the scrolling are keyed by ui ids, and a press on the
 * card's button leaves only as an intent in the caller's list. The helpers for the width, address,
 * name and status text draw nothing.
 */
#include "ui/shell/account_panel.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/view/skins.h"
#include "ui/kit/id.h"
#include "ui/kit/scroll_area.h"
#include "ui/look/theme.h"
#include "ui/shell/side_panels.h"

namespace ezu {

namespace {

using ui::Color32;
using ui::Rect;

using ui::u8;

// The player's head: the account's skin from the picture cache once it is
// there, else the built-in default head; none when neither is.
std::optional<ImTextureID> head_source(const app::LauncherApp& app, ui::Ui& ui,
                                       const AssetTextures& assets,
                                       const ui::RemoteImageCache* images) {
    const auto& session = app.session().session;
    if (session && images) {
        if (auto url =
                skin_url(app.config().backend_url, session->uuid, app.account().skin_version)) {
            // The key of the skins preview: one download serves both.
            if (auto tex = images->texture(ui.textures(), *url, "look_skin::" + *url))
                return tex->texture->id();
        }
    }
    // Also reached when there is an address but no texture yet. The cache is asked again on the
    // next drawn frame, so the head changes by itself once the picture is in.
    if (const auto& steve = assets[Asset::DefaultSteve]) return steve->id();
    return std::nullopt;
}

// Places everything by fixed offsets from the card's corners and multiplies each colour by the
// opacity, so the card fades as one. The 50 px avatar with 12 px above and below it makes up the
// 74 px height that account_side_panel passes.
void account_card(const app::LauncherApp& app, ui::Ui& ui, const AssetTextures& assets,
                  const ui::RemoteImageCache* images, const Rect& card, float opacity,
                  std::vector<app::Intent>& intents) {
    const ui::Painter p = ui.painter();
    p.rect_filled(card, ui::Radii::same(12),
                  Color32::premultiplied(13, 14, 15, 168).times(opacity));
    p.rect_stroke(card, ui::Radii::same(12), {1.0f, colors::outline_dark.times(opacity)});

    const Rect avatar{{card.min.x + 12, card.min.y + 12}, {card.min.x + 62, card.min.y + 62}};
    p.rect_filled(avatar, ui::Radii::same(8),
                  Color32::premultiplied(11, 41, 16, 48).times(opacity));
    // Both pieces are cut by fractions of the texture: on a 64 by 64 skin 0.125 to 0.25 is pixels
    // 8 to 16, and 0.625 to 0.75 is pixels 40 to 48. With no head at all the fill above stays as
    // the avatar.
    if (const auto head = head_source(app, ui, assets, images)) {
        const Color32 tint = Color32::white().times(opacity);
        // The front of the face, then the hat layer's front over it.
        p.rect_textured(avatar, ui::Radii::same(8), *head, {{0.125f, 0.125f}, {0.25f, 0.25f}},
                        tint);
        p.rect_textured(avatar, ui::Radii::same(8), *head, {{0.625f, 0.125f}, {0.75f, 0.25f}},
                        tint);
    }

    p.text({card.min.x + 74, card.min.y + 16}, ui::Align2::left_top(), account_display_name(app),
           proportional(15), Color32::white().times(opacity));
    // Without a session nobody is on line: the marker would claim otherwise.
    const bool signed_in = app.session().session.has_value();
    p.circle_filled({card.min.x + 78, card.min.y + 48}, 4,
                    (signed_in ? colors::accent : colors::muted).times(opacity));
    p.text({card.min.x + 88, card.min.y + 42}, ui::Align2::left_top(),
           account_status_text(signed_in), proportional(12), colors::muted.times(opacity));

    const float cy = card.center().y;
    // Nobody to top up for without a session: the wallet tab would only
    // ask to log in.
    if (signed_in) {
        const Rect plus = Rect::from_center_size({card.max.x - 26, cy}, {30, 30});
        const ui::Response r = ui.interact(plus, ui::uid("account_card_topup"));
        ui.focusable(r.id);
        const float h = ui.animate_bool(ui::uid("account_card_topup_hover"), r.hovered, 0.12f);
        // A straight blend by h: 0 gives 61, 220, 90 and 1 gives 91, 232, 119; halfway the red is
        // 76 and the green 226.
        const Color32 fill{u8(61 * (1 - h) + 91 * h), u8(220 * (1 - h) + 232 * h),
                           u8(90 * (1 - h) + 119 * h), 255};
        p.rect_filled(plus, ui::Radii::same(999), fill.times(opacity));
        p.text(plus.center(), ui::Align2::center_center(), "+", proportional(18),
               Color32::black().times(opacity));
        if (r.clicked || ui::keyboard_activated(ui, r.id))
            intents.push_back(app::intent::OpenWallet{});
    }

    // An unknown balance shows a dash, which keeps it apart from a real balance of 0.
    const std::string balance =
        app.wallet().balance ? fmt::format("{}", *app.wallet().balance) : std::string("—");
    // Right-aligned 12 px left of the button's edge, and at the same place when there is no
    // button. The drawn rectangle is kept because the gem is placed from its left side: a longer
    // balance pushes the gem left.
    const Rect text = p.text({card.max.x - 53, cy}, ui::Align2::right_center(), balance,
                             proportional(15), Color32::white().times(opacity));
    const float g = text.min.x - 11;
    const ImVec2 gem[] = {{g, cy - 6}, {g + 5, cy}, {g, cy + 6}, {g - 5, cy}};
    ImDrawList* dl = p.draw_list();
    // The draw list is used directly here, so the painter's clip has to be pushed by hand, cut
    // with the one in force, and popped again afterwards.
    dl->PushClipRect(p.clip_rect().min, p.clip_rect().max, true);
    dl->AddConvexPolyFilled(gem, 4, colors::accent.times(opacity).packed());
    dl->AddPolyline(gem, 4, colors::accent_pressed.times(opacity).packed(), ImDrawFlags_Closed,
                    1.0f);
    dl->PopClipRect();
}

} // namespace

float account_panel_width(float p) {
    p = std::clamp(p, 0.0f, 1.0f);
    // The cube makes the panel go fast at first and settle slowly: p of 0.5 already leaves 310 ·
    // 0.125 = 38.75 px. Without the clamp a p above 1 would give a negative width.
    return 310 * std::pow(1 - p, 3.0f);
}

float account_panel_width(float p, float content_width) {
    return content_width < kAccountPanelLeastContent ? 0.0f : account_panel_width(p);
}

std::optional<std::string> skin_url(std::string_view backend_url, std::string_view uuid,
                                    std::optional<int64_t> version) {
    if (uuid.empty() || !version || *version < 1) return std::nullopt;
    return app::skin_texture_url(backend_url, uuid, *version);
}

std::string account_display_name(const app::LauncherApp& app) {
    if (!app.session().session) return "Игрок";
    return app.session().session->display_username.empty()
               ? app.session().session->minecraft_username
               : app.session().session->display_username;
}

std::string_view account_status_text(bool signed_in) {
    return signed_in ? "Онлайн" : "Вход не выполнен";
}

float account_panel_opacity(float w) {
    // At 99 px this is 75 / 150 = 0.5; at the full 310 px the quotient is about 1.9 and is cut to
    // 1.
    return std::clamp((w - 24) / 150, 0.0f, 1.0f);
}

void account_side_panel(const app::LauncherApp& app, ui::Ui& ui, const AssetTextures& assets,
                        const ui::RemoteImageCache* images, const Rect& content, float p,
                        std::vector<app::Intent>& intents) {
    const float w = account_panel_width(p, content.width());
    if (w <= 1) return;
    const float xr = content.max.x, yt = content.min.y, yb = content.max.y;
    const Rect panel{{xr - w, yt}, {xr, yb}};
    if (panel.width() < 6) return;
    const ui::Painter painter = ui.painter();
    const ui::Painter back = painter.with_clip({{panel.min.x, yt - 36}, {xr, yb}});
    back.rect_filled({{panel.min.x, yt - 36}, {xr, yb}}, {}, Color32::premultiplied(2, 3, 3, 64));
    back.line({panel.min.x, yt - 36}, {panel.min.x, yb}, {1.0f, colors::outline_dark});

    const float opacity = account_panel_opacity(w);
    // Measured from the panel's left edge with a constant width of 282 px, so the contents slide
    // out of view instead of being squeezed. The height leaves 14 px at the bottom and never drops
    // below 1.
    const Rect inner{{panel.min.x + 14, yt + 18},
                     {panel.min.x + 296, yt + 18 + std::max(yb - yt - 32, 1.0f)}};
    // The contents are clipped to the panel while it slides.
    ImGui::PushClipRect(panel.min, panel.max, true);
    account_card(app, ui, assets, images, Rect::from_min_size(inner.min, {282, 74}), opacity,
                 intents);
    const Rect rest{{inner.min.x, inner.min.y + 74 + 12}, inner.max};
    if (rest.height() > 1) {
        ui::ScrollArea scroll(ui, ui::uid("account_panel_scroll"), rest);
        const float bottom = side_panels(ui, assets, {rest.min.x, rest.min.y - scroll.offset()},
                                         rest.width(), opacity);
        // The boxes are drawn shifted up by the offset, so it is added back to get a height that
        // doesn't depend on scrolling. With the top at 200, an offset of 50 and a bottom at 550,
        // the content is 400 px high.
        scroll.set_content_height(bottom + scroll.offset() - rest.min.y);
        scroll.end();
    }
    // Both early returns stand before the push, so push and pop stay paired on each path.
    ImGui::PopClipRect();
}

} // namespace ezu
