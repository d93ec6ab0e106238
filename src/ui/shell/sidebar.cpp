/*
 * Draws the navigation column at any stage between wide (p = 0, labels) and narrow (p = 1, icons),
 * and reports clicks as intents. The positions, sizes and fades are computed afresh from p and the
 * given rectangle, while the highlight animations live in the Ui under ids made from each row's
 * key. The application is only read: a click appends to the intent list, and the highlight moves
 * once the application's page has changed. A running y carries the layout down from the brand row
 * through the navigation rows to the foot, so a change of height above shifts what follows.
 */
#include "ui/shell/sidebar.h"

#include <algorithm>
#include <cmath>

#include "ui/kit/id.h"
#include "ui/look/theme.h"
#include "ui/shell/side_panels.h"

namespace ezu {

namespace {

using app::Page;
using ui::Color32;
using ui::Rect;

enum class Icon { House, Heart, Bust, Gear };

struct NavRow {
    std::string_view label;
    Page page;
    std::string_view key;
    Icon icon;
};

// Drawn top to bottom in this order. The key, not the label, goes into the widget ids, so a label
// can be reworded without changing them.
constexpr NavRow kRows[] = {
    {"ГЛАВНАЯ", Page::Home, "home", Icon::House},
    {"ДРУЗЬЯ", Page::Friends, "friends", Icon::Heart},
    {"ПРОФИЛЬ", Page::Profile, "profile", Icon::Bust},
    {"НАСТРОЙКИ", Page::Settings, "settings", Icon::Gear},
};

using ui::u8;

// Mixes all four channels, alpha included. The difference is taken in float because y may be less
// than x.
Color32 lerp(Color32 a, Color32 b, float t) {
    auto one = [t](uint8_t x, uint8_t y) { return u8(x + (float(y) - float(x)) * t); };
    return {one(a.r, b.r), one(a.g, b.g), one(a.b, b.b), one(a.a, b.a)};
}

// The house's roof and the bust's shoulders go straight to the draw list, past the painter, so its
// clip rectangle has to be pushed by hand and popped again. The heart and the gear are font
// glyphs.
void draw_icon(const ui::Painter& p, Icon icon, ImVec2 c, Color32 ink) {
    switch (icon) {
    case Icon::House: {
        ImDrawList* dl = p.draw_list();
        dl->PushClipRect(p.clip_rect().min, p.clip_rect().max, true);
        dl->AddTriangleFilled({c.x - 8, c.y - 1}, {c.x, c.y - 9}, {c.x + 8, c.y - 1}, ink.packed());
        dl->PopClipRect();
        p.rect_filled({{c.x - 6, c.y - 1}, {c.x + 6, c.y + 8}}, {1.5f, 1.5f, 0, 1.5f}, ink);
        break;
    }
    case Icon::Bust: {
        p.circle_filled({c.x, c.y - 4}, 3.6f, ink);
        ImDrawList* dl = p.draw_list();
        dl->PushClipRect(p.clip_rect().min, p.clip_rect().max, true);
        dl->AddQuadFilled({c.x - 6.5f, c.y + 8}, {c.x - 5, c.y + 2.5f}, {c.x + 5, c.y + 2.5f},
                          {c.x + 6.5f, c.y + 8}, ink.packed());
        dl->PopClipRect();
        break;
    }
    case Icon::Heart:
        p.text(c, ui::Align2::center_center(), "♥", proportional(18), ink);
        break;
    case Icon::Gear:
        p.text(c, ui::Align2::center_center(), "⚙", proportional(18), ink);
        break;
    }
}

} // namespace

// A cubic ease-out from 220 to 68: most of the narrowing comes early. At p = 0.5, e is 0.875 and
// the width is already 87.
float sidebar_width(float p) {
    p = std::clamp(p, 0.0f, 1.0f);
    const float e = 1 - std::pow(1 - p, 3.0f);
    return 220 * (1 - e) + 68 * e;
}

// The text stays within two characters, to fit the fixed 22 px badge: 9 gives "9", 10 gives "9+".
std::string request_badge_text(size_t incoming) {
    if (incoming == 0) return {};
    if (incoming >= 10) return "9+";
    return std::to_string(incoming);
}

void sidebar(const app::LauncherApp& app, ui::Ui& ui, const AssetTextures& assets, const Rect& rect,
             float p, std::vector<app::Intent>& intents) {
    p = std::clamp(p, 0.0f, 1.0f);
    const ui::Painter painter = ui.painter();
    // The column reaches up behind the title strip.
    const Rect panel{{rect.min.x, rect.min.y - 36}, rect.max};
    // Uses the unclipped painter because the panel starts 36 px above rect; p_in, cut to rect,
    // would lose that part.
    painter.rect_filled(panel, {}, Color32::premultiplied(2, 3, 3, 64));
    painter.line({rect.max.x, panel.min.y}, {rect.max.x, panel.max.y},
                 {1.0f, colors::outline_dark});

    const float left = rect.min.x;
    const float w = rect.width();
    const float top = rect.min.y + 24;
    const float bottom = rect.max.y - 24;
    const ui::Painter p_in = painter.with_clip(rect);

    // Brand row.
    float y = top + 8;
    const float brand_cy = y + 26;
    // Slides from 40 px off the left edge to the middle of the column as p goes from 0 to 1.
    const ImVec2 logo_c{left + 40 + p * (left + w / 2 - (left + 40)), brand_cy};
    const Rect logo = Rect::from_center_size(logo_c, {36, 36});
    if (const auto& tex = assets[Asset::Logo]) {
        p_in.rect_textured(logo, ui::Radii::same(6), tex->id(), {{0, 0}, {1, 1}}, Color32::white());
    } else {
        p_in.rect_filled(logo, ui::Radii::same(8), colors::accent);
        p_in.text(logo_c, ui::Align2::center_center(), "E", proportional(20),
                  Color32::hex(0x0A0A0A));
    }
    // The brand text and the foot are gone by the half-way point, before the column gets too
    // narrow for them.
    const float t = std::clamp(1 - 2 * p, 0.0f, 1.0f);
    if (t > 0.01f) {
        p_in.text({left + 70, brand_cy - 8}, ui::Align2::left_center(), "quorvel", proportional(18),
                  Color32::white().times(t));
        // Lighter than the muted grey: at 9 px even that drew under 4.5:1.
        p_in.text({left + 70, brand_cy + 10}, ui::Align2::left_center(), "ПРОЕКТ", proportional(9),
                  colors::detail_light.times(t));
    }
    y += 52 + 28;

    // Navigation rows.
    const size_t incoming = app.friends().friend_requests.size();
    for (const NavRow& row : kRows) {
        const float row_h = 40 + 4 * p;
        // At width 220 and p = 0 the button is 196 wide and flush left; at width 68 and p = 1 it
        // is 44 wide and starts 12 px in, which centres it. The floor of 44 keeps it from
        // shrinking further.
        const float m = std::max(w - 24, 44.0f);
        const float b = m + p * (44 - m);
        const float bx = left + p * std::max((w - 44) / 2, 0.0f);
        const Rect button = Rect::from_min_size({bx, y}, {b, row_h});
        const ui::Response r = ui.interact(button, ui::uid("sidebar_nav_btn", row.key));
        // An open instance covers the page, so no row is marked while one is open.
        const bool active = app.window_state().page == row.page && !app.instances().open_instance;
        const float a_anim = ui.animate_bool(ui::uid("sidebar_nav_active", row.key), active, 0.18f);
        const float h_anim =
            ui.animate_bool(ui::uid("sidebar_nav_hover", row.key), r.hovered && !active, 0.10f);
        const uint8_t accent_a = u8(40 + 14 * p);
        // At rest both amounts are 0 and the fill is fully transparent. Hover brings in the dark
        // fill, and the active amount blends from that to the accent.
        const Color32 fill = lerp(Color32::premultiplied(21, 22, 24, 192).times(h_anim),
                                  colors::accent.times(accent_a / 255.0f), a_anim);
        p_in.rect_filled(button, ui::Radii::same(8 + 2 * p), fill);
        const float bar_w = 3 * a_anim * (1 - p);
        if (bar_w > 0.1f) {
            p_in.rect_filled(
                {{button.min.x, button.min.y + 8},
                 {button.min.x + bar_w, button.min.y + 8 + std::max(button.height() - 16, 0.0f)}},
                ui::Radii::same(2), colors::accent);
        }
        // Hover alone lightens the ink to 60% of the way to white; only the active row reaches
        // white.
        const float c = std::clamp(std::max(a_anim, 0.6f * h_anim), 0.0f, 1.0f);
        const Color32 ink = lerp(colors::muted, Color32::white(), c).with_alpha_byte(255);
        // The label is gone at p = 0.55 and the icon starts at 0.35, so the two cross-fade in
        // between: at 0.45 each is under a fifth of full strength.
        const float tl = std::clamp(1 - p / 0.55f, 0.0f, 1.0f);
        const ImVec2 bc = button.center();
        if (tl > 0.01f) {
            p_in.text({button.min.x + 24, bc.y}, ui::Align2::left_center(), row.label,
                      proportional(12), ink.times(tl));
        }
        const float ti = std::clamp((p - 0.35f) / 0.65f, 0.0f, 1.0f);
        if (ti > 0.01f) draw_icon(p_in, row.icon, bc, ink.times(ti));
        // Tied to the label's fade, so the narrow column shows no request count.
        if (row.page == Page::Friends && tl > 0.01f && incoming > 0) {
            const Rect badge = Rect::from_center_size({button.max.x - 20, bc.y}, {22, 18});
            p_in.rect_filled(badge, ui::Radii::same(999), colors::danger_fill.times(tl));
            p_in.text(badge.center(), ui::Align2::center_center(), request_badge_text(incoming),
                      proportional(10), Color32::white().times(tl));
        }
        if (r.hovered) ui.set_pointer_hand();
        if (r.clicked) {
            // Queued ahead of the navigation, and also when the row is already active, so clicking
            // the current page still asks for an open server to be closed.
            intents.push_back(app::intent::CloseServer{});
            intents.push_back(app::intent::Navigate{row.page});
        }
        y += row_h + 4;
    }

    // Foot: the social icons and the version, 80 px from the bottom.
    if (t > 0.01f) {
        // In a short window the rows win: the foot is pushed below the last one rather than drawn
        // over it.
        const float foot = std::max(y, bottom - 80);
        info_rows(ui, assets, {left, foot}, t);
        version_label(ui, {left + 40, foot + 36 + 10}, t);
    }
}

} // namespace ezu
