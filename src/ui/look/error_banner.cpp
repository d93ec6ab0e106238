/*
 * Draws a failure panel and handles its two controls in the same pass. The user's sentence is laid
 * out first, because its height sets where the unfolded detail starts. The link flips a flag in
 * temporary memory, while the retry button only reports its activation through the return value.
 * Painting goes through one painter clipped to the rectangle, and both controls answer to the
 * keyboard as well as the mouse.
 */
#include "ui/look/error_banner.h"

#include <algorithm>

#include "ui/look/theme.h"

namespace ezu {

using ui::Color32;
using ui::Rect;

ui::Galley error_banner_text(ui::Ui& ui, std::string_view text, const ui::FontId& font,
                             float wrap_width) {
    ui::LayoutOptions opts;
    opts.wrap_width = wrap_width;
    return ui::Galley::layout(ui.font(font), font.size, text, opts);
}

ui::Id error_banner_unfold_id(ui::Id place) {
    return place.with("error_banner_detail_unfolded");
}

bool error_banner(ui::Ui& ui, ui::Id place, const Backdrop* backdrop, const Rect& rect,
                  const ErrorText& text, bool retry_allowed) {
    const ui::Painter p = ui.painter().with_clip(rect);
    const float x0 = rect.min.x, y0 = rect.min.y, x1 = rect.max.x, y1 = rect.max.y;

    paint_rounded_panel(p, rect, ui::Radii::same(9), backdrop, panel_style::inset);
    p.rect_filled({{x0 + 1.5f, y0 + 6}, {x0 + 4.5f, y1 - 6}}, ui::Radii::same(2), colors::warning);

    const float tx = x0 + 14;
    // Keeps the rows clear of the retry button's column: a banner 400 wide leaves them 400 - 10 -
    // 78 - 14 = 298. The floor of 40 keeps the wrap width positive in a very narrow banner.
    const float reserved = retry_allowed ? 78.f : 0.f;
    const float wrap = std::max((x1 - 10) - reserved - tx, 40.f);
    ui::Galley user = error_banner_text(ui, text.user, proportional(12), wrap);
    if (!user.empty()) p.galley({tx, y0 + 9}, user, colors::text);
    const float h = user.size().y;

    if (text.detail) {
        const ui::Id unfold_id = error_banner_unfold_id(place);
        const bool unfolded = ui.temp().get_or<bool>(unfold_id, false);
        // Cut to the clip, so the link takes no clicks where the banner itself is not visible.
        Rect link_area = Rect{{x1 - 84, y0 + 4}, {x1 - 6, y0 + 22}}.intersect(p.clip_rect());
        ui::Response link = ui.interact(link_area, place.with("error_banner_link"));
        ui.focusable(link.id);
        HoverPress hp = pointer_cursor_on_hover(ui, link);
        float t = std::clamp(std::max(hp.hover, hp.press), 0.f, 1.f);
        Color32 link_color = ui::mix(colors::muted, colors::text, t);
        Rect label = p.text({x1 - 6, y0 + 13}, ui::Align2::right_center(),
                            unfolded ? "Скрыть" : "Подробнее", proportional(11), link_color);
        if (hp.hover > 0.01f) {
            // The underline grows from the right as the hover fades in.
            float y = label.max.y + 1;
            p.line({label.max.x - hp.hover * label.width(), y}, {label.max.x, y},
                   {1.0f, link_color});
        }
        // The flag was read before this, so the label and the detail agree within this frame and
        // the new state shows from the next one.
        if (link.clicked || ui::keyboard_activated(ui, link.id))
            ui.temp().insert(unfold_id, !unfolded);
        if (unfolded) {
            ui::Galley detail = error_banner_text(ui, *text.detail, proportional(10), wrap);
            p.galley({tx, y0 + 9 + h + 3}, detail, colors::detail);
        }
    }

    // Without a retry there is no button to draw or activate; the detail link above works either
    // way.
    if (!retry_allowed) return false;
    const Rect button{{x1 - 82, y1 - 28}, {x1 - 6, y1 - 6}};
    ui::Response retry = ui.interact(button, place.with("error_banner_retry"));
    ui.focusable(retry.id);
    HoverPress hp = pointer_cursor_on_hover(ui, retry);
    float a = std::clamp(hp.hover, 0.f, 1.f), pr = std::clamp(hp.press, 0.f, 1.f);
    if (a > 0.01f || pr > 0.01f) {
        // Hover and press add up, to 0.30 of full opacity at most.
        uint8_t alpha = ui::u8((pr * 0.14f + a * 0.16f) * 255);
        p.rect_filled(button, ui::Radii::same(11), colors::accent.at_alpha(alpha));
    }
    // The pressed shade is mixed in last, so a full press covers the hover shade.
    Color32 label =
        ui::mix(ui::mix(colors::accent, colors::accent_hover, a), colors::accent_pressed, pr);
    p.text(button.center(), ui::Align2::center_center(), "Повторить", semibold(12), label);
    return retry.clicked || ui::keyboard_activated(ui, retry.id);
}

} // namespace ezu
