/*
 * Builds the friends page anew each frame from the application's friends view. friends_page draws
 * the title and the notice in place, then runs friends_page_body inside a scroll area, where the
 * sections draw at the column's y and move it down, so that the final y gives the content height.
 * Drawing never changes the lists: the buttons append intents to the caller's vector. The typed
 * nickname, the pending removal question, the open error details and the sorted order outlast the
 * frame in the GUI's temporary memory, under fixed ids.
 */
#include "ui/pages/friends.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include <fmt/format.h>

#include "app/view/messages.h"
#include "core/text.h"
#include "ui/kit/id.h"
#include "ui/kit/input.h"
#include "ui/kit/row_clip.h"
#include "ui/kit/scroll_area.h"
#include "ui/kit/text_field.h"
#include "ui/look/column.h"
#include "ui/look/page_frame.h"
#include "ui/look/theme.h"

namespace ezu {

namespace {

using ui::Align2;
using ui::Color32;
using ui::Rect;
using ui::u8;

constexpr std::string_view kEllipsis = "\xE2\x80\xA6"; // "…"
constexpr Color32 kCardFill = Color32::premultiplied(13, 14, 15, 168);
constexpr Color32 kHint = colors::hint;
// The removal's confirm: darker than the window's danger fill, on which its
// 13 px white label drew at 4.47:1.
constexpr Color32 kRemoveFill = Color32::rgb(124, 50, 32);
constexpr float kPagePadding = page_frame::kMargin;
// The row of the notice under the title, kept whether or not one shows.
constexpr float kNoticeRow = 16;

// What the page keeps of the add-friend form between frames.
struct NickField {
    std::string text;
    // The nickname last sent, and the time of the last notice the form
    // looked at: when the service's answer is the notice that it took that
    // nickname, the field empties if it still holds it; a refusal leaves it
    // for a correction.
    std::string sent;
    std::optional<app::TimePoint> seen;
    std::string seen_text;
};

// The friend whose removal the page is asking about, if any.
struct RemoveAsk {
    // One value shared by the whole list, so at most one row asks at a time: pressing another
    // row's cross moves the question there.
    std::optional<int64_t> user_id;
};

void section_caption(Column& col, std::string_view text) {
    const Rect r =
        col.p.text({col.left, col.y}, Align2::left_top(), text, proportional(10), colors::muted);
    col.y = r.max.y;
}

void card_look(const ui::Painter& p, const Rect& r) {
    p.rect_filled(r, ui::Radii::same(9), kCardFill);
    p.rect_stroke(r, ui::Radii::same(9), {1.0f, colors::outline_dark});
}

// The fill of a pill button, hovered by h and pressed by p (both 0..1).
Color32 friends_button_fill(Color32 c, float h, float p) {
    auto toward = [](float from, float to, float t) { return from + (to - from) * t; };
    // The cap of 255 applies to the target, not to the result, so bright channels simply move
    // less: at full hover 100 becomes 120, but 250 becomes 255.
    const float hr = toward(c.r, std::min(c.r + 20, 255), h);
    const float hg = toward(c.g, std::min(c.g + 20, 255), h);
    const float hb = toward(c.b, std::min(c.b + 20, 255), h);
    const float ha = toward(c.a, 255, h);
    const Color32 hovered{u8(hr), u8(hg), u8(hb), u8(ha)};
    // Press starts from the hovered colour but aims at 85% of the original, so a full press looks
    // the same hovered or not: a channel of 100 goes to 120 on hover and to 85 when held, while
    // alpha rises to 255.
    return {u8(toward(hovered.r, float(u8(c.r * 0.85f)), p)),
            u8(toward(hovered.g, float(u8(c.g * 0.85f)), p)),
            u8(toward(hovered.b, float(u8(c.b * 0.85f)), p)), u8(toward(hovered.a, 255, p))};
}

// A pill button over `rect`; true when clicked or activated by the keyboard.
bool friends_button(ui::Ui& ui, const ui::Painter& painter, const Rect& rect, ui::Id id,
                    std::string_view caption, Color32 fill, Color32 caption_color) {
    const ui::Response r = ui.interact(rect, id);
    ui.focusable(r.id);
    const HoverPress hp = pointer_cursor_on_hover(ui, r);
    const float h = std::clamp(hp.hover, 0.0f, 1.0f);
    const float p = std::clamp(hp.press, 0.0f, 1.0f);
    // A held button shrinks by up to 1 px a side, but the hit test above keeps the full rectangle,
    // so the pointer does not lose it at the edge.
    const Rect shown = rect.shrink(p);
    painter.rect_filled(shown, ui::Radii::same(shown.height() / 2),
                        friends_button_fill(fill, h, p));
    painter.text(rect.center(), Align2::center_center(), caption, proportional(12), caption_color);
    return r.clicked || ui::keyboard_activated(ui, r.id);
}

// ---- Header and notice -------------------------------------------------------------

float friends_header(ui::Ui& ui, const ui::Painter& p, float x, float y, float width,
                     const std::vector<Friend>& friends) {
    return page_title_line(ui, p, x, y, width, "Друзья",
                           fmt::format("{} в сети", friends_online_count(friends)));
}

// ---- Add-friend form ---------------------------------------------------------------

// The label, the field and the button on one row, or the button under the
// field where the row would not hold them (`stacked`, a narrow window).
void add_friend_form(ui::Ui& ui, const ui::Painter& p, const Rect& inner, bool stacked,
                     const app::FriendsView& view, const AccentPalette& palette,
                     std::vector<app::Intent>& intents) {
    // While a request is on its way the button is dimmed and Enter in the field is ignored, so a
    // second one cannot be sent; typing goes on.
    const bool sending = view.friend_request_sending;
    const ui::Id text_id = ui::uid("friends_nick_text");
    if (ui.temp().get<NickField>(text_id) == nullptr) ui.temp().insert(text_id, NickField{});
    NickField& form = *ui.temp().get<NickField>(text_id);
    std::string& nick = form.text;
    // A notice is new when its time or its text differs from the last one seen, so the same words
    // arriving later count again.
    if (view.friends_notice &&
        (form.seen != view.friends_notice_at || form.seen_text != *view.friends_notice)) {
        form.seen = view.friends_notice_at;
        form.seen_text = *view.friends_notice;
        // After "Fox" was sent, the notice "Заявка отправлена: Fox" empties a field that still
        // reads " Fox ", but leaves one where the player has begun another name. The test needs
        // the application's exact wording: if the notice is rephrased, the field stays filled.
        if (!form.sent.empty() && *view.friends_notice == "Заявка отправлена: " + form.sent &&
            trim_unicode(nick) == form.sent)
            nick.clear();
        // Any new notice ends the wait, a refusal or an unrelated one included, so a later one
        // cannot empty the field on behalf of an old nickname.
        form.sent.clear();
    }
    const float spacing = ui.look().item_spacing.x;
    // Stacked, the 86 px of inner height hold the 32 px field at the top and the 38 px button at
    // the bottom, 16 px apart; in one row everything centres on the inner 40 px.
    const float cy = stacked ? inner.min.y + 16 : inner.center().y;
    float x = inner.min.x;

    const ui::FontId label_font = proportional(13);
    const Rect label = p.text({x, cy}, Align2::left_center(), "Ник:", label_font, colors::muted);
    x = label.max.x + spacing;

    const Rect field = Rect::from_min_size({x, cy - 16}, {stacked ? inner.max.x - x : 200, 32});
    ui::TextFieldOptions options;
    options.font = proportional(13);
    options.padding_x = 4;
    const ui::TextFieldResponse typed =
        ui::text_field(ui, ui::uid("friends_nick"), nick, field, options);
    if (nick.empty()) {
        p.with_clip(field).text({field.min.x + 4, cy}, Align2::left_center(), "ник игрока…",
                                proportional(13), kHint);
    }
    x = field.max.x + spacing + 8;

    const std::string trimmed(trim_unicode(nick));
    // Guards every way of sending, since submit below starts with it: a nickname of spaces trims
    // to nothing, and Enter on it does nothing.
    const bool enabled = !trimmed.empty() && !sending;
    const Rect button = stacked ? Rect{{inner.min.x, inner.max.y - 38}, inner.max}
                                : Rect::from_min_size({x, cy - 19}, {176, 38});
    const ui::Response b = ui.interact(button, ui::uid("friends_send"),
                                       enabled ? ui::Sense::click_only() : ui::Sense::hover());
    if (enabled) ui.focusable(b.id);
    Color32 fill;
    if (!enabled) {
        const Color32 primary = palette.primary_or_default();
        fill = Color32::premultiplied(u8(primary.r * 0.45f), u8(primary.g * 0.45f),
                                      u8(primary.b * 0.45f), 176);
    } else if (b.pressed) {
        fill = palette.tertiary_or_default();
    } else if (b.hovered) {
        fill = palette.secondary_or_default();
    } else {
        fill = palette.primary_or_default();
    }
    p.rect_filled(button, ui::Radii::same(14), fill);
    if (enabled) {
        p.rect_filled(
            {{button.min.x + 14, button.min.y + 0.8f}, {button.max.x - 14, button.min.y + 1.8f}},
            ui::Radii::same(0.5f), Color32::premultiplied(255, 255, 255, 38));
        if (b.hovered) ui.set_pointer_hand();
    }
    const Color32 on_accent = palette.on_accent_or_default();
    p.text(button.center(), Align2::center_center(), sending ? "Отправляем…" : "Отправить заявку",
           semibold(15),
           // Greyed, yet readable on the dimmed fill.
           enabled ? on_accent : colors::text);

    const bool submit =
        enabled && (b.clicked || ui::keyboard_activated(ui, b.id) || typed.submitted);
    if (submit) {
        intents.push_back(app::intent::SendFriendRequest{trimmed});
        form.sent = trimmed;
    }
}

// ---- Incoming requests -------------------------------------------------------------

void request_card(Column& col, const FriendRequest& r, bool below, float card_h,
                  std::vector<app::Intent>& intents) {
    // With the 8 px gap added here a card moves the column by card_h + 8, the height
    // incoming_section reports to clipped_rows; the two must change together.
    const Rect card = col.take(card_h);
    col.y += 8;
    card_look(col.p, card);
    const float right = card.max.x;
    Rect reject{{right - 104, card.min.y + 13}, {right - 14, card.min.y + 43}};
    Rect accept{{right - 202, card.min.y + 13}, {right - 112, card.min.y + 43}};
    if (below) {
        // Under the name the buttons share the width inside 16 px margins: a 320 px card gives
        // (320 - 32 - 8) / 2 = 140 px each.
        const float half = (card.width() - 32 - 8) / 2;
        accept = Rect::from_min_size({card.min.x + 16, card.min.y + 56}, {half, 30});
        reject = Rect::from_min_size({accept.max.x + 8, card.min.y + 56}, {half, 30});
    }
    // The widget ids carry the request's id, so hover and focus stay with the request when the
    // list changes around it.
    if (friends_button(col.gui, col.p, reject, ui::uid("friends_reject", r.id), "Отклонить",
                       Color32::premultiplied(21, 22, 24, 192), colors::text))
        intents.push_back(app::intent::RejectFriend{r.id});
    if (friends_button(col.gui, col.p, accept, ui::uid("friends_accept", r.id), "Принять",
                       colors::accent, Color32::hex(0x06150C)))
        intents.push_back(app::intent::AcceptFriend{r.id});
    const std::string name = friend_text(r.username);
    if (!name.empty()) {
        const ui::FontId font = proportional(14);
        // The name ends 12 px before the accept button, or 16 px before the card's edge when the
        // buttons are below. The floor of 40 keeps a very narrow card from asking for a negative
        // width.
        const float w =
            std::max((below ? right - 16 : accept.min.x - 12) - (card.min.x + 16), 40.0f);
        col.p.text({card.min.x + 16, card.min.y + 12}, Align2::left_top(),
                   fit_text_width(col.gui, name, font, w), font, colors::text);
    }
    col.p.text({card.min.x + 16, card.min.y + 34}, Align2::left_top(), "хочет дружить",
               proportional(11), colors::muted);
}

void incoming_section(Column& col, const std::vector<FriendRequest>& requests,
                      std::vector<app::Intent>& intents) {
    section_caption(col, fmt::format("ВХОДЯЩИЕ ЗАЯВКИ · {}", requests.size()));
    col.y += 8;
    // The buttons beside the name, or under it where they would leave the
    // name no room (a narrow window).
    const bool below = col.width() < 330;
    // At 330 px, still one row, the name keeps 330 - 202 - 12 - 16 = 100 px. Any narrower, and the
    // card grows by 40 px for the buttons' own row.
    const float card_h = below ? 56 + 40 : 56;
    // The service may send tens of thousands: only the cards on screen are
    // drawn.
    col.y = ui::clipped_rows(
        col.gui, ui::uid("friends_requests_rows"), requests.size(), col.width(), col.y,
        ui::visible_band(),
        [&](size_t i, float y) {
            // Each card is placed at the y it is handed, not after the card drawn before it, since
            // rows off the screen are skipped.
            col.y = y;
            request_card(col, requests[i], below, card_h, intents);
            return col.y;
        },
        [&](size_t) { return card_h + 8; }, [](float) {});
}

// ---- The list's cards --------------------------------------------------------------

void loading_card(Column& col) {
    const Rect card = col.take(110);
    paint_rounded_panel(col.p, card, ui::Radii::same(14), nullptr, panel_style::inset);
    const ImVec2 c = card.center();
    const double t = col.gui.time();
    for (int i = 0; i < 8; ++i) {
        // The angle grows by 4.5 radians a second, one turn in about 1.4 s, with the dots 45
        // degrees apart. Alpha runs from 30 for the first dot to 222 for the eighth (30 + 27.5 x 7
        // = 222.5, cut), so the brightest leads and the others trail behind it.
        const double a = 4.5 * t + i * 2 * std::numbers::pi / 8;
        const auto alpha = uint8_t(30 + 27.5 * i);
        col.p.circle_filled({c.x + float(11 * std::cos(a)), c.y - 10 + float(11 * std::sin(a))}, 2,
                            colors::accent.at_alpha(alpha));
    }
    col.p.text({c.x, c.y + 22}, Align2::center_center(), "Загружаем друзей…", proportional(12),
               colors::detail);
    // The ring moves only if frames keep coming, so the card asks for another as long as it is
    // shown.
    col.gui.request_repaint();
}

void failure_card(Column& col, const Backdrop* backdrop, const std::string& error,
                  std::vector<app::Intent>& intents) {
    const Rect card = col.take(140);
    paint_rounded_panel(col.p, card, ui::Radii::same(14), backdrop, panel_style::card);
    const ui::Painter p = col.p.with_clip(card);
    p.rect_filled({{card.min.x + 1, card.min.y + 1}, {card.max.x - 1, card.min.y + 4}},
                  {14, 14, 0, 0}, colors::warning);
    p.text({card.min.x + 22, card.min.y + 24}, Align2::left_top(), "Не удалось загрузить друзей",
           proportional(15), colors::text);
    const app::ShownError shown = app::shown_error(error);
    const float message_w = std::max(card.width() - 44, 40.0f);
    p.text({card.min.x + 22, card.min.y + 50}, Align2::left_top(),
           fit_text_width(col.gui, shown.text, proportional(12), message_w), proportional(12),
           colors::detail);

    const Rect retry{{card.min.x + 22, card.max.y - 52}, {card.min.x + 154, card.max.y - 18}};
    const ui::Response r = col.gui.interact(retry, ui::uid("friends_retry"));
    col.gui.focusable(r.id);
    if (r.hovered) col.gui.set_pointer_hand();
    paint_ghost_button(p, retry, "Повторить", backdrop,
                       r.pressed   ? GhostState::Pressed
                       : r.hovered ? GhostState::Hovered
                                   : GhostState::Normal);
    if (r.clicked || ui::keyboard_activated(col.gui, r.id))
        intents.push_back(app::intent::RetryFriends{});

    // Without a detail there is nothing to unfold, so the toggle is neither drawn nor hit-tested.
    if (!shown.detail) return;
    const ui::Id open_id = ui::uid("friends_failure_details_open");
    // Kept under one fixed id, not per error, so details left open are open for the next failure
    // too.
    bool open = col.gui.temp().get_or<bool>(open_id, false);
    const Rect toggle{{card.min.x + 168, card.max.y - 52}, {card.min.x + 272, card.max.y - 18}};
    const ui::Response t = col.gui.interact(toggle, ui::uid("friends_details"));
    const float h = col.gui.animate_bool(t.id.with("hover"), t.hovered, 0.12f);
    if (t.hovered) col.gui.set_pointer_hand();
    if (t.clicked) {
        open = !open;
        col.gui.temp().insert(open_id, open);
    }
    p.text({toggle.min.x, toggle.center().y}, Align2::left_center(),
           open ? "Скрыть детали" : "Подробнее", proportional(11),
           h > 0.5f ? colors::text : colors::muted);
    if (open) {
        // The detail has only the space between the message at 50 and the buttons at 88 of the
        // card's 140 px, so it is cut to one line rather than wrapped.
        p.text(
            {card.min.x + 22, card.min.y + 74}, Align2::left_top(),
            fit_text_width(col.gui, friend_text(*shown.detail, 400), proportional(10), message_w),
            proportional(10), colors::detail);
    }
}

void empty_card(Column& col, const Backdrop* backdrop) {
    const Rect card = col.take(132);
    paint_rounded_panel(col.p, card, ui::Radii::same(14), backdrop, panel_style::inset);
    const ui::Painter p = col.p.with_clip(card);
    const ImVec2 mark{card.min.x + 44, card.center().y};
    p.circle_filled(mark, 20, Color32::premultiplied(16, 79, 27, 28));
    p.text(mark, Align2::center_center(), "♥", proportional(18),
           Color32::premultiplied(54, 199, 81, 204));
    p.text({card.min.x + 78, card.min.y + 34}, Align2::left_top(), "Пока никого", semibold(15),
           colors::text);
    const ui::FontId font = proportional(12);
    ui::LayoutOptions wrap;
    // The text starts 78 px in, past the heart, and ends 22 px before the right edge: a 500 px
    // card wraps at 400. The floor of 60 keeps the width positive in a very narrow card.
    wrap.wrap_width = std::max(card.max.x - 22 - (card.min.x + 78), 60.0f);
    const ui::Galley text = ui::Galley::layout(
        col.gui.font(font), font.size,
        "Введи ник игрока в поле выше и отправь заявку. Друзья видят, когда ты в лаунчере и во "
        "что играешь.",
        wrap);
    p.galley({card.min.x + 78, card.min.y + 58}, text, colors::detail);
    col.y += 20;
}

// ---- The list ------------------------------------------------------------------------

void friend_row(Column& col, const Friend& f, std::vector<app::Intent>& intents) {
    // The 60 px row and the 6 px gap make the 66 that friends_page_body reports to clipped_rows;
    // the two must agree.
    const Rect row = col.take(60);
    col.y += 6;
    ui::Ui& ui = col.gui;
    const ui::Response hover =
        ui.interact(row, ui::uid("friend_row_hover", f.user_id), ui::Sense::hover());
    const float h = ui.animate_bool(hover.id.with("hover"), hover.hovered, 0.12f);
    // At h = 0 this equals kCardFill, the look of the other cards; at full hover it has moved to
    // 21, 22, 24 at alpha 192.
    col.p.rect_filled(
        row, ui::Radii::same(9),
        Color32::premultiplied(u8(13 + 8 * h), u8(14 + 8 * h), u8(15 + 9 * h), u8(168 + 24 * h)));
    col.p.rect_stroke(row, ui::Radii::same(9), {1.0f, colors::outline_dark});

    const FriendStatusText status = friend_status_text(f);
    const Color32 status_color = status.here ? colors::accent : colors::muted;
    col.p.circle_filled({row.min.x + 20, row.min.y + 30}, 5, status_color);

    // A removal is asked about in the row first: one stray press on the
    // cross never loses a friend.
    const ui::Id ask_id = ui::uid("friends_remove_ask");
    if (ui.temp().get<RemoveAsk>(ask_id) == nullptr) ui.temp().insert(ask_id, RemoveAsk{});
    RemoveAsk& ask = *ui.temp().get<RemoveAsk>(ask_id);
    // Taken once before the buttons run, so a press changes what the row shows only from the next
    // frame. An empty optional equals no id, so by default no row asks.
    const bool asking = ask.user_id == f.user_id;
    // The cross reaches from 34 to 6 px before the right edge, and the text ends 10 px before the
    // cross.
    float text_right = row.max.x - 34 - 10;
    if (asking) {
        const float cy = row.center().y;
        const Rect cancel{{row.max.x - 14 - 84, cy - 15}, {row.max.x - 14, cy + 15}};
        // Margin, cancel, gap, confirm and spacing add up to 14 + 84 + 8 + 92 + 12 = 210 px at the
        // right. In a 240 px row that leaves less than nothing after the 40 px indent, and the 40
        // px floor below takes over.
        const Rect confirm{{cancel.min.x - 8 - 92, cy - 15}, {cancel.min.x - 8, cy + 15}};
        text_right = confirm.min.x - 12;
        if (friends_button(ui, col.p, confirm, ui::uid("unfriend_confirm", f.user_id), "Удалить",
                           kRemoveFill, colors::text)) {
            intents.push_back(app::intent::RemoveFriend{f.user_id});
            // Closes the question at once; the row itself stays until the application drops the
            // friend from its list.
            ask.user_id.reset();
        } else if (friends_button(ui, col.p, cancel, ui::uid("unfriend_cancel", f.user_id),
                                  "Отмена", Color32::premultiplied(21, 22, 24, 192),
                                  colors::text)) {
            ask.user_id.reset();
        }
    } else {
        const Rect remove = Rect::from_center_size({row.max.x - 20, row.center().y}, {28, 28});
        const ui::Response r = ui.interact(remove, ui::uid("unfriend", f.user_id));
        const HoverPress hp = pointer_cursor_on_hover(ui, r);
        const float rh = std::clamp(hp.hover, 0.0f, 1.0f);
        const float rp = std::clamp(hp.press, 0.0f, 1.0f);
        const float lit = std::max(rh, rp);
        // Full hover gives the red patch alpha 56 and a full press 40 more, 96 together.
        if (lit > 0.01f) {
            col.p.rect_filled(remove.shrink(rp), ui::Radii::same(6),
                              colors::warning.at_alpha(u8(std::min(255.0f, 56 * rh + 40 * rp))));
        }
        col.p.text(remove.center(), Align2::center_center(), "✕", proportional(14 - 0.8f * rp),
                   lit > 0.4f ? colors::text : colors::muted);
        if (r.clicked) ask.user_id = f.user_id;
    }

    const float w = std::max(text_right - (row.min.x + 40), 40.0f);
    const ui::FontId name_font = proportional(14);
    const std::string name = friend_row_name(f);
    if (!name.empty()) {
        col.p.text({row.min.x + 40, row.min.y + 14}, Align2::left_top(),
                   fit_text_width(ui, name, name_font, w), name_font, colors::text);
    }
    const ui::FontId status_font = proportional(11);
    if (asking) {
        col.p.text({row.min.x + 40, row.min.y + 34}, Align2::left_top(),
                   fit_text_width(ui, "Удалить из друзей?", status_font, w), status_font,
                   colors::text);
    } else {
        col.p.text({row.min.x + 40, row.min.y + 34}, Align2::left_top(),
                   fit_text_width(ui, status.text, status_font, w), status_font, status_color);
    }
}

void friends_page_body(const app::LauncherApp& app, Column& col, const AccentPalette& palette,
                       const Backdrop* backdrop, const std::vector<Friend>& friends,
                       const std::vector<FriendRequest>& requests,
                       std::vector<app::Intent>& intents) {
    section_caption(col, "ДОБАВИТЬ ДРУГА");
    col.y += 8;
    // "Ник:", the 200 px field and the 176 px button need about 440 px.
    const bool stacked = col.width() - 24 < 440;
    // The 12 px inset on each side turns these heights into the 86 and 40 px that add_friend_form
    // lays itself out for. A column of 463 px is stacked, one of 464 is not.
    const Rect form = col.take(stacked ? 110 : 64);
    card_look(col.p, form);
    add_friend_form(col.gui, col.p, form.shrink(12), stacked, app.friends(), palette, intents);
    col.y += 18;

    if (!requests.empty()) {
        incoming_section(col, requests, intents);
        col.y += 18;
    }

    section_caption(col, fmt::format("ДРУЗЬЯ · {}", friends.size()));
    col.y += 8;
    const app::FriendsLoad& load = app.friends().friends_load;
    // The load state matters only for an empty list: friends already held stay on screen while a
    // reload runs or fails.
    if (friends.empty()) {
        switch (load.state) {
        case app::FriendsLoad::State::NotLoaded:
        case app::FriendsLoad::State::Loading:
            loading_card(col);
            break;
        case app::FriendsLoad::State::Failed:
            failure_card(col, backdrop, load.error, intents);
            break;
        case app::FriendsLoad::State::Loaded:
            empty_card(col, backdrop);
            break;
        }
        return;
    }
    // Rows are drawn through sorted indices, so the application's list is neither copied nor
    // reordered. The reference points into temporary memory and holds only until the order is
    // rebuilt.
    const std::vector<size_t>& order = friends_order_kept(col.gui, friends);
    col.y = ui::clipped_rows(
        col.gui, ui::uid("friends_list_rows"), order.size(), col.width(), col.y, ui::visible_band(),
        [&](size_t i, float y) {
            col.y = y;
            friend_row(col, friends[order[i]], intents);
            return col.y;
        },
        [](size_t) { return 66.0f; }, [](float) {});
}

} // namespace

std::string friend_text(std::string_view raw, size_t max_chars) {
    return display_line(raw, max_chars);
}

bool friends_order(const Friend& a, const Friend& b) {
    // Playing comes first, online next and any other status last, unfamiliar ones together with
    // the offline. Within a group the username decides, not the display name the row may show. Two
    // equal friends compare false both ways, as std::stable_sort demands.
    auto group = [](const std::string& status) {
        if (status == "playing") return 0;
        if (status == "online") return 1;
        return 2;
    };
    const int ga = group(a.status), gb = group(b.status);
    if (ga != gb) return ga < gb;
    // std::string compares its characters as unsigned bytes.
    return a.username < b.username;
}

std::vector<Friend> friends_in_order(std::vector<Friend> friends) {
    // Stable, so friends with equal group and username keep the order they came in.
    std::stable_sort(friends.begin(), friends.end(), friends_order);
    return friends;
}

std::vector<size_t> friends_order_indices(const std::vector<Friend>& friends) {
    // Starts from 0, 1, 2 and so on and sorts these positions by the friends they point at: an
    // offline friend followed by a playing one gives 1, 0.
    std::vector<size_t> order(friends.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return friends_order(friends[a], friends[b]); });
    return order;
}

const std::vector<size_t>& friends_order_kept(ui::Ui& ui, const std::vector<Friend>& friends) {
    // Sorting a list of tens of thousands every frame costs more than the
    // frame: the order is kept until what it sorts by changes.
    struct Kept {
        uint64_t fingerprint = 0;
        std::vector<size_t> order;
    };
    // A hash over what friends_order compares, status and username, started from the list's size.
    // The display name is left out because it does not move a row.
    uint64_t h = 1469598103934665603ull ^ friends.size();
    auto mix = [&h](std::string_view s) {
        for (const char c : s)
            h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        // The byte 0xFF occurs in no UTF-8 text, so it marks where a string ends: without it "ab"
        // then "c" would hash like "a" then "bc".
        h = (h ^ 0xFF) * 1099511628211ull;
    };
    for (const Friend& f : friends) {
        mix(f.status);
        mix(f.username);
    }
    const ui::Id id = ui::uid("friends_order_kept");
    Kept* kept = ui.temp().get<Kept>(id);
    // The size is compared besides the hash, so the kept indices lie inside the list, which
    // friends_page_body relies on when it looks friends up by them.
    if (!kept || kept->fingerprint != h || kept->order.size() != friends.size()) {
        ui.temp().insert(id, Kept{h, friends_order_indices(friends)});
        kept = ui.temp().get<Kept>(id);
    }
    return kept->order;
}

size_t friends_online_count(const std::vector<Friend>& friends) {
    return size_t(std::count_if(friends.begin(), friends.end(),
                                [](const Friend& f) { return f.status != "offline"; }));
}

std::string friend_row_name(const Friend& f) {
    return friend_text(f.display_username.empty() ? f.username : f.display_username);
}

FriendStatusText friend_status_text(const Friend& f) {
    if (f.status == "online") return {"В лаунчере", true};
    if (f.status == "playing")
        return {fmt::format("Играет ({})", friend_text(f.instance_id, kFriendInstanceMaxChars)),
                true};
    return {"Не в сети", false};
}

bool friends_notice_is_error(std::string_view notice) {
    return app::friends_notice_failed(notice);
}

std::string fit_text_width(ui::Ui& ui, std::string_view text, const ui::FontId& font,
                           float max_width) {
    ImFont* f = ui.font(font);
    // The usual case ends here. The ellipsis is not counted yet, so a text that fits exactly is
    // not shortened.
    if (ui::Galley::text_width(f, font.size, text) <= max_width) return std::string(text);
    // Prefix widths grow with the prefix, so the longest prefix that fits
    // is found by halving; prefixes end only on character boundaries.
    std::vector<size_t> ends;
    for (size_t at = 0; at < text.size();) {
        at = ui::utf8_next(text, at);
        ends.push_back(at);
    }
    size_t lo = 0, hi = ends.size(); // prefixes of lo characters fit; of hi+1 do not
    auto fits = [&](size_t k) {
        // k counts characters and must be at least 1, because ends[k - 1] is read; the search
        // keeps to that, as mid is always above lo.
        return ui::Galley::text_width(f, font.size,
                                      std::string(text.substr(0, ends[k - 1])) +
                                          std::string(kEllipsis)) <= max_width;
    };
    // From here on lo characters fit and hi do not, unless the two are equal and the search is
    // over. With ten characters of which six fit, mid goes 5, 7, 6 and lo ends at 6.
    if (hi > 0 && fits(hi)) lo = hi;
    while (hi - lo > 1) {
        const size_t mid = lo + (hi - lo) / 2;
        if (fits(mid))
            lo = mid;
        else
            hi = mid;
    }
    // Not even one character fits beside the ellipsis, which is then returned alone, even where it
    // is wider than max_width.
    if (lo == 0) return std::string(kEllipsis);
    return std::string(text.substr(0, ends[lo - 1])) + std::string(kEllipsis);
}

void friends_page(const app::LauncherApp& app, ui::Ui& ui, const AccentPalette& palette,
                  const Backdrop* /*backdrop*/, const Rect& area,
                  std::vector<app::Intent>& intents) {
    // Read in place: the rows' actions are intents, applied after the frame.
    const std::vector<Friend>& friends = app.friends().friends;
    const std::vector<FriendRequest>& requests = app.friends().friend_requests;
    const ui::Painter p = ui.painter();
    // The cards show the page's ground rather than the window's picture.
    const Backdrop* backdrop = nullptr;
    const float left = area.min.x + kPagePadding;
    const float right = area.max.x - kPagePadding;
    // The title and the notice are painted outside the scroll area, so they stay in place while
    // the lists move.
    float y =
        friends_header(ui, p, left, area.min.y + page_frame::kTitleTop, right - left, friends) + 14;

    // The notice has its row whether or not one is shown, so that the form
    // and the lists under it never move under the pointer when one comes
    // or goes.
    if (const auto& notice = app.friends().friends_notice) {
        p.with_clip({{left, y}, {right, y + kNoticeRow}})
            .text({left, y}, Align2::left_top(),
                  fit_text_width(ui, friend_text(*notice, 400), proportional(12), right - left),
                  proportional(12),
                  friends_notice_is_error(*notice) ? colors::warning : colors::accent);
    }
    y += kNoticeRow + 8;

    const Rect viewport{{area.min.x, y}, area.max};
    ui::ScrollArea scroll(ui, ui::uid("friends_scroll"), viewport);
    const ImVec2 origin = scroll.content_origin();
    // The column starts at the scroll area's content origin rather than at y, so an offset in the
    // origin moves all the cards together and cancels out of the height below.
    Column col{ui, scroll.painter(), left, right, origin.y};
    friends_page_body(app, col, palette, backdrop, friends, requests, intents);
    // Known only after the body has run, since the sections add to col.y as they draw; 16 px of
    // space follow the last card.
    scroll.set_content_height(col.y - origin.y + 16);
}

} // namespace ezu
