/*
 * Draws the side panel's two boxes and the sidebar's foot through the frame's painter, with the
 * layout worked out from constants on each call. The panel is built top-down, each step taking its
 * y from the one before. A link row leaves the hit test and the highlight to useful_link_row and
 * tints its icon and label by the hover amount that comes back. Nothing is kept here between
 * calls: the hover animation is held by the Ui under ids made from the row's label.
 */
#include "ui/shell/side_panels.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "launcher_version.h"
#include "ui/kit/id.h"
#include "ui/look/theme.h"

namespace ezu {

namespace {

// Adjacent literals are joined when compiling, so EZU_LAUNCHER_VERSION has to expand to a string
// literal.
constexpr std::string_view kLauncherVersionLabel = "v" EZU_LAUNCHER_VERSION;

// The green-grey of the empty news box's aside, lighter than the #7E9070
// first drawn, which drew at 3.5:1 at 11 px.
constexpr ui::Color32 kQuietGreen = ui::Color32::hex(0xA3B794);

using ui::Color32;
using ui::Rect;

constexpr Color32 kBoxFill = Color32::premultiplied(13, 14, 15, 168);

// The box frame: inner margins 12 x 10, radius 12, thin dark outline.
void box_frame(const ui::Painter& p, const Rect& box, float opacity) {
    p.rect_filled(box, ui::Radii::same(12), kBoxFill.times(opacity));
    p.rect_stroke(box, ui::Radii::same(12), {1.0f, colors::outline_dark.times(opacity)});
}

// Returns the bottom of the rectangle the painter reports, so the contents below follow the text
// as laid out. The box heights in side_panels allow 12 px for this line whatever it measures.
float caption(const ui::Painter& p, ImVec2 at, std::string_view text, float opacity) {
    const Rect r =
        // Size 10 in the muted grey fell short over the side boxes' glass.
        p.text(at, ui::Align2::left_top(), text, proportional(10),
               colors::detail_light.times(opacity));
    return r.max.y;
}

// The link row's contents: icon (or none), label, chevron.
void link_item(ui::Ui& ui, const Rect& row, const ui::TextureHandle* icon, std::string_view glyph,
               std::string_view label, float opacity) {
    // Called before the contents are drawn, so the highlight lies under the icon and the label.
    const float t = std::clamp(useful_link_row(ui, row, label, opacity), 0.0f, 1.0f);
    const Color32 icon_color = ui::mix(colors::muted, colors::accent, t).times(opacity);
    const Color32 label_color = ui::mix(colors::text, Color32::white(), t).times(opacity);
    const float cy = row.center().y;
    const ui::Painter p = ui.painter();
    // A null pointer or an empty texture handle falls through to the glyph; with an empty glyph as
    // well, the slot stays blank and the label keeps its 46 px indent.
    if (icon && *icon) {
        p.icon((*icon)->id(), Rect::from_center_size({row.min.x + 22, cy}, {20, 20}), icon_color,
               label);
    } else if (!glyph.empty()) {
        p.text({row.min.x + 22, cy}, ui::Align2::center_center(), glyph, proportional(18),
               icon_color);
    }
    p.text({row.min.x + 46, cy}, ui::Align2::left_center(), label, proportional(14), label_color);
    p.text({row.max.x - 14, cy}, ui::Align2::center_center(), "›", proportional(15),
           colors::muted.times(opacity));
}

// Fade of the sidebar's foot: only a finite amount changes anything.
float fade_or_one(float fade) {
    // std::clamp would let a NaN through to the colours, hence the test first. Either infinity
    // also gives 1, while 1.5 gives 1 and -0.2 gives 0.
    return std::isfinite(fade) ? std::clamp(fade, 0.0f, 1.0f) : 1.0f;
}

} // namespace

// The label is the row's identity for both the hit test and the animation, so two rows in one
// frame need different labels.
float useful_link_row(ui::Ui& ui, const Rect& row, std::string_view label, float opacity) {
    const ui::Id id = ui::uid("sr_useful_row", label);
    const ui::Response r = ui.interact(row, id);
    const float t = ui.animate_bool(ui::uid("sr_useful_row_hover", label), r.hovered, 0.12f);
    if (t > 0.004f) {
        // The alpha follows the animation: half way through, t = 0.5 gives 10 of 255, and opacity
        // then scales the result.
        const auto a = static_cast<uint8_t>(std::min(255.0f, 20 * t));
        ui.painter().rect_filled(row, ui::Radii::same(8),
                                 Color32::hex(0x3DDC5A).times(a / 255.0f).times(opacity));
    }
    return t;
}

float side_panels(ui::Ui& ui, const AssetTextures& assets, ImVec2 top_left, float width,
                  float opacity) {
    const ui::Painter p = ui.painter();
    const float inner_w = width - 24;
    // News box: caption, 8 px, a 48 px notice.
    const Rect news = Rect::from_min_size(top_left, {width, 10 + 12 + 8 + 48 + 10});
    // The frame goes down before the contents, which would otherwise be covered by its fill. The
    // box is 88 px tall.
    box_frame(p, news, opacity);
    float y = caption(p, {news.min.x + 12, news.min.y + 10}, "НОВОСТИ", opacity) + 8;
    const Rect notice = Rect::from_min_size({news.min.x + 12, y}, {inner_w, 48});
    const ImVec2 c = notice.center();
    p.text({c.x, c.y - 8}, ui::Align2::center_center(), "Новостей пока нет", proportional(13),
           colors::muted.times(opacity));
    p.text({c.x, c.y + 10}, ui::Align2::center_center(), "следи за обновлениями :)",
           proportional(11), kQuietGreen.times(opacity));

    // Links box: caption, 8 px, three rows of 40.
    const Rect links =
        Rect::from_min_size({top_left.x, news.max.y + 12}, {width, 10 + 12 + 8 + 3 * 40 + 10});
    // With top_left.y at 100, the news box ends at 188, this one runs from 200 to 360, and 360 is
    // returned.
    box_frame(p, links, opacity);
    y = caption(p, {links.min.x + 12, links.min.y + 10}, "ПОЛЕЗНОЕ", opacity) + 8;
    const float x = links.min.x + 12;
    // The rows are as tall as their spacing, so they touch and leave no dead strip between them.
    link_item(ui, Rect::from_min_size({x, y}, {inner_w, 40}), &assets[Asset::IconDiscord], "",
              "Наш Discord", opacity);
    link_item(ui, Rect::from_min_size({x, y + 40}, {inner_w, 40}), &assets[Asset::IconVk], "",
              "Группа ВКонтакте", opacity);
    link_item(ui, Rect::from_min_size({x, y + 80}, {inner_w, 40}), nullptr, "?", "Поддержка",
              opacity);
    return links.max.y;
}

void info_rows(ui::Ui& ui, const AssetTextures& assets, ImVec2 top_left, float fade) {
    const float opacity = fade_or_one(fade);
    const Asset icons[] = {Asset::IconDiscord, Asset::IconVk, Asset::IconTelegram};
    float x = top_left.x + 40;
    for (Asset icon : icons) {
        const Rect rect = Rect::from_min_size({x, top_left.y}, {36, 36});
        // The hit area is registered whether or not the texture is there; the icon's number keeps
        // the three ids apart.
        const ui::Response r = ui.interact(rect, ui::uid("sidebar_info_icon", int(icon)));
        if (const auto& tex = assets[icon]) {
            ui.painter().icon(tex->id(), Rect::from_center_size(rect.center(), {24, 24}),
                              (r.hovered ? colors::accent : colors::muted).times(opacity),
                              fmt::format("info {}", int(icon)));
        }
        // The left edges fall 40, 86 and 132 px from top_left.x.
        x += 36 + 10;
    }
}

void version_label(ui::Ui& ui, ImVec2 top_left, float fade) {
    ui.painter().text(top_left, ui::Align2::left_top(), kLauncherVersionLabel, proportional(11),
                      colors::muted.times(fade_or_one(fade)));
}

} // namespace ezu
