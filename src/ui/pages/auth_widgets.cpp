/*
 * Draws the log-in and registration cards piece by piece. auth_card paints the glass and opens a
 * FormColumn; the brand, caption, field and check box calls then move down it, so the order of the
 * calls is the order on the card. Buttons, the connecting card and the status area get their
 * rectangle from the caller instead. Edited text and the check mark go back through references,
 * presses through return values. A disabled widget still draws, but its hover, press and result
 * are forced to rest.
 */
#include "ui/pages/auth_widgets.h"

#include <algorithm>
#include <chrono>

#include <imgui.h>

#include "app/view/messages.h"
#include "core/text.h"
#include "ui/kit/galley.h"
#include "ui/kit/id.h"
#include "ui/kit/rim.h"
#include "ui/kit/text_field.h"
#include "ui/look/error_banner.h"
#include "ui/look/spinner.h"
#include "ui/look/theme.h"

namespace ezu {

namespace {

using namespace std::chrono_literals;
using ui::Color32;

constexpr Color32 kFieldFill = Color32::premultiplied(21, 22, 24, 192);
constexpr Color32 kGhostFill = Color32::premultiplied(13, 14, 15, 168);
constexpr Color32 kOutlineHover = Color32::premultiplied(42, 46, 51, 204);
constexpr Color32 kHint = colors::hint;
constexpr Color32 kOnAccent = Color32::hex(0x06150C);

// What a disabled field shows: its text (or one dot per character).
std::string shown_text(const std::string& text, bool password) {
    if (!password) return text;
    std::string dots;
    // Counts characters, not bytes: a six-letter Cyrillic password takes twelve bytes but gives
    // six dots.
    for (size_t i = 0, n = ui::utf8_count(text); i < n; ++i)
        dots += "•";
    return dots;
}

} // namespace

FormColumn auth_card(ui::Ui& ui, const Backdrop* backdrop, const ui::Rect& area, ImVec2 size) {
    const ImVec2 c = area.center();
    // Only the near corner is rounded and the size is added to it, so the card keeps its exact
    // size: centre 500.5 and width 380 give 310.5, rounded to 311, and a right edge of 691.
    const ui::Rect card{
        {std::round(c.x - size.x / 2), std::round(c.y - size.y / 2)},
        {std::round(c.x - size.x / 2) + size.x, std::round(c.y - size.y / 2) + size.y}};
    paint_rounded_panel(ui.painter(), card, ui::Radii::same(14), backdrop, panel_style::card);
    const ui::Rect inner = card.shrink(26);
    return FormColumn{inner.min.x, inner.max.x, inner.min.y};
}

void auth_card_brand(ui::Ui& ui, FormColumn& column) {
    const ui::FontId name_font = semibold(20);
    const ui::FontId sub_font = proportional(10);
    const float name_w = ui::Galley::text_width(ui.font(name_font), name_font.size, "quorvel");
    const float sub_w = ui::Galley::text_width(ui.font(sub_font), sub_font.size, "лаунчер");
    // The 42 is the 30 px mark and a 12 px gap. With the wider line at 78 px the block is 120 px,
    // so it starts 60 px left of the row's middle.
    const float w = std::max(name_w, sub_w) + 42;
    const ui::Rect row = column.take(36);
    const float left = std::round(row.center().x - w / 2);
    const float cy = row.center().y;
    ui::Painter p = ui.painter();
    const ui::Rect mark{{left, cy - 15}, {left + 30, cy + 15}};
    p.rect_filled(mark, ui::Radii::same(7), colors::accent);
    p.text(mark.center(), ui::Align2::center_center(), "E", semibold(18), kOnAccent);
    p.text({left + 42, cy - 6}, ui::Align2::left_center(), "quorvel", name_font, colors::text);
    p.text({left + 42, cy + 10}, ui::Align2::left_center(), "лаунчер", sub_font, colors::muted);
}

void form_caption(ui::Ui& ui, FormColumn& column, std::string_view text) {
    // The light caption grey: in the muted one an 11 px caption read under
    // 4.5:1 where a bright picture shows through the card.
    const ui::Rect r = ui.painter().text({column.left, column.y}, ui::Align2::left_top(), text,
                                         proportional(11), colors::detail_light);
    // The caption's height is known only from the drawn text, so the column moves after the
    // drawing.
    column.space(r.height() + 4);
}

AuthFieldResponse login_text_field(ui::Ui& ui, FormColumn& column, ui::Id id, std::string& text,
                                   std::string_view hint, bool password, bool enabled) {
    const ui::Rect rect = column.take(38);
    // The frame has its own id because the editor below uses the plain one on a smaller rectangle;
    // the padding around the text therefore reacts to the pointer too.
    const ui::Response hover = ui.interact(rect, id.with("frame"), ui::Sense::hover());
    if (enabled && hover.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
    ui::Painter p = ui.painter();
    p.rect_filled(rect, ui::Radii::same(9), kFieldFill);

    const ui::Rect edit{{rect.min.x + 10, rect.min.y + 6}, {rect.max.x - 10, rect.max.y - 6}};
    AuthFieldResponse out;
    if (enabled) {
        ui::TextFieldOptions options;
        options.hint = hint;
        options.password = password;
        options.font = proportional(13);
        options.text_color = colors::text;
        options.hint_color = kHint;
        // The editor's own box stays invisible: the fill above and the ring below cover the full
        // 38 px, not the 26 px of the editor.
        options.fill = Color32::transparent();
        options.rounding = 0;
        options.stroke = ui::Stroke{0, Color32::transparent()};
        options.padding_x = 4;
        const ui::TextFieldResponse r = ui::text_field(ui, id, text, edit, options);
        out.submitted = r.submitted;
        out.focused = r.focused;
        // Escape only lets go of the field; a second one is the page's.
        if (out.focused && ui.input().take_key(ui::Key::Escape)) {
            ui.clear_focus();
            out.focused = false;
        }
    } else {
        // Not in the Tab order, so a focus it held goes at the end of the frame.
        ui::Painter clipped = p.with_clip(edit);
        const float mid = edit.center().y;
        if (text.empty()) {
            // The 4 px equal the live field's padding_x, so the text does not jump sideways when
            // the field is enabled or disabled; the clip cuts a long text at the edge.
            clipped.text({edit.min.x + 4, mid}, ui::Align2::left_center(), hint, proportional(13),
                         kHint);
        } else {
            clipped.text({edit.min.x + 4, mid}, ui::Align2::left_center(),
                         shown_text(text, password), proportional(13), colors::muted);
        }
    }

    // Animated after the editor ran, so out.focused already reflects this frame's input. The ring
    // mixes hover first and focus over it: a fully focused field is pure accent whether hovered or
    // not, and its ring is 2 px wide instead of 1.
    const float h = ui.animate_bool(id.with("hover"), enabled && hover.hovered, 0.12f);
    const float f = ui.animate_bool(id.with("focus"), out.focused, 0.12f);
    const Color32 ring =
        ui::mix(ui::mix(ui::kFieldRim.color, ui::kFieldRimHovered.color, h), colors::accent, f);
    ui::paint_rim(p, rect, ui::Radii::same(9), {1 + f, ring}, "field");
    return out;
}

ButtonColors login_button_colors(AuthButton kind, bool enabled, float h, float p) {
    // Zeroed so that an animation still fading after the button was disabled cannot tint it. Press
    // is mixed over hover: at p = 1 the primary fill is the pressed green whatever h is, and the
    // ghost fill is back at its resting colour with the outline 60% of the way to the accent.
    if (!enabled) h = p = 0;
    if (kind == AuthButton::Primary) {
        return {enabled ? ui::mix(ui::mix(colors::accent, colors::accent_hover, h),
                                  colors::accent_pressed, p)
                        : colors::accent_pressed,
                // A busy or disabled label is as dark as the live one: on
                // the deeper green a lighter one read under 4.5:1.
                kOnAccent, std::nullopt};
    }
    return {ui::mix(ui::mix(kGhostFill, kFieldFill, h), kGhostFill, p),
            enabled ? colors::text : colors::muted,
            ui::mix(ui::mix(colors::outline_dark, kOutlineHover, h), colors::accent, 0.6f * p)};
}

bool login_button(ui::Ui& ui, ui::Id id, AuthButton kind, const ui::Rect& rect,
                  std::string_view label, bool enabled) {
    if (enabled) ui.focusable(id);
    // The hit test uses the full rect while only the drawn shape shrinks, by up to 1.5 px a side,
    // so a press at the very edge does not slide off the button.
    const ui::Response r = ui.interact(rect, id, ui::Sense::click_only());
    const float h = ui.animate_bool(id.with("hover"), enabled && r.hovered, 0.12f);
    const float pr = ui.animate_bool(id.with("press"), enabled && r.pressed, 0.06f);
    if (enabled && r.hovered) ui.set_pointer_hand();
    const ButtonColors c = login_button_colors(kind, enabled, h, pr);
    const ui::Rect shape = rect.shrink(1.5f * pr);
    const ui::Radii radii = ui::Radii::same(shape.height() / 2);
    ui::Painter p = ui.painter();
    p.rect_filled(shape, radii, c.fill);
    if (c.outline) p.rect_stroke(shape, radii, {1, *c.outline});
    p.text(shape.center(), ui::Align2::center_center(), label, semibold(13), c.label);
    // The click test runs for a disabled button too, which is why the result is masked here.
    return enabled && (r.clicked || ui::keyboard_activated(ui, id));
}

bool remember_me_row(ui::Ui& ui, FormColumn& column, bool& value, bool enabled) {
    static constexpr std::string_view kLabel = "Запомнить меня";
    const ui::FontId font = proportional(12);
    const float text_w = ui::Galley::text_width(ui.font(font), font.size, kLabel);
    const ui::Rect row = column.take(18);
    // Only the box and the label react, not the whole row: 16 px of box, an 8 px gap and the
    // measured text, so 90 px of text gives a 114 px wide target.
    const ui::Rect area{{row.min.x, row.min.y}, {row.min.x + text_w + 24, row.max.y}};
    const ui::Id id = ui::uid("login_remember_me");
    if (enabled) ui.focusable(id);
    const ui::Response r = ui.interact(area, id, ui::Sense::click_only());
    const float h = ui.animate_bool(id.with("hover"), enabled && r.hovered, 0.12f);
    const float pr = ui.animate_bool(id.with("press"), enabled && r.pressed, 0.06f);
    if (enabled && r.hovered) ui.set_pointer_hand();
    const bool toggled = enabled && (r.clicked || ui::keyboard_activated(ui, id));
    if (toggled) value = !value;
    // Read after the flip, so the mark starts moving in the frame of the click.
    const float c = ui.animate_bool(id.with("check"), value, 0.12f);

    ui::Painter p = ui.painter();
    const float cy = area.center().y;
    const ui::Rect box{{area.min.x, cy - 8}, {area.min.x + 16, cy + 8}};
    const ui::Rect shrunk = box.shrink(pr);
    p.rect_filled(shrunk, ui::Radii::same(4),
                  ui::mix(ui::mix(kFieldFill, kGhostFill, pr / 2), colors::accent, c));
    p.rect_stroke(shrunk, ui::Radii::same(4),
                  {1, ui::mix(ui::mix(kOutlineHover, colors::accent, h / 2), colors::accent, c)});
    // Below 2% the tick would be all but invisible and is skipped. It hangs on the unshrunk box,
    // so it stays still under a press.
    if (c > 0.02f) {
        const ui::Stroke tick{1.8f, kOnAccent.times(c)};
        const ImVec2 o = box.min;
        p.line({o.x + 4, o.y + 9}, {o.x + 7, o.y + 12}, tick);
        p.line({o.x + 7, o.y + 12}, {o.x + 13, o.y + 4}, tick);
    }
    p.text({box.min.x + 24, cy}, ui::Align2::left_center(), kLabel, font,
           ui::mix(colors::muted, colors::text, h));
    return toggled;
}

void connecting_overlay(ui::Ui& ui, const Backdrop* backdrop, const ui::Rect& area,
                        std::string_view title, std::string_view subtitle) {
    const ImVec2 c = area.center();
    const ui::Rect card{{std::round(c.x - 190), std::round(c.y - 80)},
                        {std::round(c.x - 190) + 380, std::round(c.y - 80) + 160}};
    ui::Painter p = ui.painter();
    paint_rounded_panel(p, card, ui::Radii::same(14), backdrop, panel_style::card);
    // The spinner sits at the card's centre with the title above and the
    // subtitle below, so the three stand in the middle of the card rather
    // than crowding its top and leaving its lower half empty.
    const ImVec2 mid = card.center();
    // Max anchors the title by its bottom edge and Min the subtitle by its top, so taller text
    // grows away from the spinner.
    p.text({mid.x, mid.y - 22}, {ui::Align::Center, ui::Align::Max}, title, proportional(16),
           colors::text);
    paint_spinner_dots(p, mid, colors::accent, ui.time());
    const std::string_view sub = trim_unicode(subtitle).empty() ? "Подключение…" : subtitle;
    p.text({mid.x, mid.y + 20}, {ui::Align::Center, ui::Align::Min}, sub, proportional(12),
           colors::muted);
    // The dots are drawn from ui.time(), so without a scheduled repaint they would stand still
    // while no input arrives.
    ui.repainter().request_repaint_after(150ms);
}

bool auth_status_area(ui::Ui& ui, ui::Id place, const Backdrop* backdrop, const ui::Rect& area,
                      const std::optional<std::string>& error, bool retry, bool busy) {
    // An error outranks busy: during a retry the old banner stays, with its retry button withheld
    // so that it cannot start a second attempt.
    if (error) {
        app::ShownError split = app::shown_error(*error);
        return error_banner(ui, place, backdrop, area,
                            ErrorText{std::move(split.text), std::move(split.detail)},
                            retry && !busy);
    }
    if (busy)
        ui.painter().text({area.min.x, area.min.y + 2}, ui::Align2::left_top(), "Подключение…",
                          proportional(12), colors::muted);
    return false;
}

} // namespace ezu
