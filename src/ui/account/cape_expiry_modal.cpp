/*
 * Draws the cape reminder anew on each frame from the state the application holds, and answers
 * clicks by appending intents for the application to act on. How far the card is open is worked
 * out from the application's timestamps and clock, then eased, and that one value drives the
 * dimming, the card's scale and the figure's opacity. The wording and line breaking sit in plain
 * functions that need neither a window nor a clock. The card's parts are placed from its scaled
 * edges, so they move with it as it grows or shrinks.
 */
#include "ui/account/cape_expiry_modal.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <utility>

#include <fmt/format.h>

#include "core/plural.h"
#include "ui/kit/galley.h"
#include "ui/kit/id.h"
#include "ui/kit/input.h"
#include "ui/look/theme.h"

namespace ezu {

namespace {

using ui::Align2;
using ui::Color32;
using ui::Rect;

// Opening and closing share this length, and the fraction it yields also decides when the card
// stops being drawn.
constexpr double kFadeSeconds = 0.26;
constexpr float kTau = 2 * std::numbers::pi_v<float>;
constexpr std::string_view kExplainExpired =
    "Плащ на всех серверах уже снят. Продлите — он вернётся сразу, картинку заново загружать не "
    "нужно.";
constexpr std::string_view kExplainSoon =
    "Подписка на плащ скоро закончится, и он пропадёт на всех серверах. Стоит продлить — "
    "оставшиеся дни не сгорят, новый срок прибавится к ним.";

// Negative when `then` lies ahead of the application's clock; open_fraction clamps the quotient,
// so such a moment counts as the very start of a fade.
double seconds_since(const app::LauncherApp& app, app::TimePoint then) {
    return std::chrono::duration<double>(app.clock().now() - then).count();
}

// How far the card is open, 0..1, as the clock stands.
float open_fraction(const app::LauncherApp& app, const app::CapeModalState& modal) {
    // Closing is tested first because opened_at still holds a value then and would keep the card
    // fully open. The fraction runs down from 1: 0.13 s after closing_at it is 1 - 0.5 = 0.5, and
    // from 0.26 s on it is 0.
    if (modal.closing)
        return float(1 - std::clamp(seconds_since(app, modal.closing_at) / kFadeSeconds, 0.0, 1.0));
    return float(std::clamp(seconds_since(app, modal.opened_at) / kFadeSeconds, 0.0, 1.0));
}

// Draws one renewal button and returns true on the frame it is clicked or activated from the
// keyboard. `secondary` picks the grey look, while `busy` mutes the label and makes the result
// false. `id_text` must differ between buttons, since the interaction, focus and hover fade hang
// on the id made from it.
bool cape_modal_button(ui::Ui& ui, const ui::Painter& p, const Rect& rect, std::string_view label,
                       std::string_view id_text, bool secondary, bool busy) {
    const ui::Response r = ui.interact(rect, ui::uid(id_text));
    // A busy button is not offered for keyboard focus, in step with the early return below that
    // ignores activation.
    if (!busy) ui.focusable(r.id);
    const bool live = r.hovered && !busy;
    // The target is `live`, not plain hovering, so a button that turns busy under the pointer
    // fades back to its resting outline.
    const float h = ui.animate_bool(r.id.with("hover"), live, 0.12f);
    p.rect_filled(rect, ui::Radii::same(12),
                  secondary ? Color32::premultiplied(28, 28, 28, 235)
                            : Color32::premultiplied(11, 41, 16, 48));
    // The outline colour switches at a threshold instead of blending, so it stays lit until the
    // fade has almost run out. A busy button in that tail gets the muted colour, not the accent.
    const Color32 outline = h <= 0.01f          ? colors::outline_dark
                            : secondary || busy ? colors::muted
                                                : colors::accent;
    p.rect_stroke(rect, ui::Radii::same(12), {1.0f, outline});
    // A label the service's price makes too long ends in "…" inside the
    // button rather than running onto the link beside it.
    ui::LayoutOptions fit;
    // Leaves 10 px free on both sides of the label: the 172 px rouble button gives it 152 px. The
    // floor of 8 keeps the wrap width positive on a very narrow button.
    fit.wrap_width = std::max(rect.width() - 20, 8.0f);
    fit.max_rows = 1;
    const ui::FontId font = proportional(13);
    const ui::Galley g = ui::Galley::layout(p.fonts()->get(font), font.size, label, fit);
    p.galley(g.rect_at(rect.center(), Align2::center_center()).min, g,
             secondary || busy ? colors::muted : colors::accent);
    if (live) ui.set_pointer_hand();
    // Stands before the click and keyboard tests, so a second order cannot be sent from here while
    // one is running.
    if (busy) return false;
    return r.clicked || ui::keyboard_activated(ui, r.id);
}

} // namespace

float cape_reminder_ease(float x) {
    // `k` is the part still to go, and cubing it makes the card start fast and settle slowly: x =
    // 0.5 gives 1 - 0.125 = 0.875. The clamp pins values outside 0..1 to the ends.
    const float k = 1 - std::clamp(x, 0.0f, 1.0f);
    return 1 - k * k * k;
}

std::string_view cape_reminder_title(int64_t days_left) {
    return days_left <= 0 ? "Подписка истекла" : "Подписка почти истекла";
}

std::string cape_reminder_days_text(int64_t days_left) {
    if (days_left <= 0) return "срок закончился";
    // The last digit picks the noun, except that 11 to 14 take "дней". So 21 gives "остался 21
    // день" and 22 gives "осталось 22 дня", while 11, 12 and 111 fall through to "дней".
    const int64_t tens = days_left % 100, ones = days_left % 10;
    if (ones == 1 && tens != 11) return fmt::format("остался {} день", days_left);
    if (ones >= 2 && ones <= 4 && (tens < 12 || tens > 14))
        return fmt::format("осталось {} дня", days_left);
    return fmt::format("осталось {} дней", days_left);
}

// Greedy wrapping: each word joins the current line if it fits with its joining space, else it
// starts the next one. Runs of whitespace collapse to one space, and empty or blank text gives no
// lines.
std::vector<std::string> cape_reminder_wrap(std::string_view text, size_t max_chars) {
    std::vector<std::string> lines;
    std::string line;
    size_t line_chars = 0;
    size_t at = 0;
    // Compares single bytes with ASCII whitespace. The bytes of a multi-byte UTF-8 character are
    // all above that range, so a Cyrillic letter is never cut in two.
    auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (at < text.size()) {
        while (at < text.size() && is_space(text[at]))
            ++at;
        // Trailing whitespace ends here; without this check it would go on as an empty word and
        // leave a space at the end of the line.
        if (at == text.size()) break;
        const size_t start = at;
        while (at < text.size() && !is_space(text[at]))
            ++at;
        const std::string_view word = text.substr(start, at - start);
        const size_t word_chars = ui::utf8_count(word);
        // The first word is taken without a length test, so an overlong word or a max_chars of 0
        // yields no empty line before it.
        if (line_chars == 0 && line.empty()) {
            line = word;
            line_chars = word_chars;
        } else if (line_chars + 1 + word_chars > max_chars) {
            // Reached when the joining space and the word overflow the line: with max_chars 10, a
            // line of 4 takes a word of 5 (exactly 10) but not one of 6. The exchange stores the
            // full line and starts the next with this word.
            lines.push_back(std::exchange(line, std::string(word)));
            line_chars = word_chars;
        } else {
            line += ' ';
            line += word;
            line_chars += 1 + word_chars;
        }
    }
    // The loop stores a line only when a later word pushes it out, so the last one is still
    // pending here.
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

void cape_expiry_modal(const app::LauncherApp& app, ui::Ui& ui, const Rect& content,
                       const PlayerTextures& look, std::vector<app::Intent>& intents) {
    const auto& reminder = app.capes().cape_modal;
    if (!reminder) return;
    const app::CapeModalState& modal = *reminder;
    const float x_open = open_fraction(app, modal);
    // Closed all the way: the application removes it on its next step.
    if (x_open <= 0.0f) return;
    // Frames are requested as long as the card shows, because the fade and the swaying figure both
    // follow the clock. Motion is noted only while the fade itself runs.
    ui.request_repaint();
    if (modal.closing || x_open < 1.0f) ui.note_motion();
    const float e = cape_reminder_ease(x_open);
    const bool busy = modal.busy;

    auto layer = ui.layer_scope(ui::Layer::Dialog);
    const ui::Painter root = ui.layer_painter(ui::Layer::Dialog);
    // The dim layer takes the pointer: nothing of the page reacts under it.
    (void)ui.interact(content, ui::uid("cape_nag_dim"), ui::Sense::click_only());
    root.rect_filled(content, ui::Radii::same(0),
                     Color32::premultiplied(0, 0, 0, ui::u8(std::clamp(180 * e, 0.0f, 255.0f))));

    // Keeps at least 24 px of the content free on all sides: content 600 px wide gives a card of
    // 552 instead of 700.
    const ImVec2 full{std::min(content.width() - 48, 700.0f),
                      std::min(content.height() - 48, 302.0f)};
    // The card grows from 96 % to full size, so a 700 px card starts out 672 px wide around the
    // same centre.
    const float s = 0.96f + 0.04f * e;
    const Rect card = Rect::from_center_size(content.center(), full * s);
    const ui::Painter p = root.with_clip(content);
    p.rect_filled(card, ui::Radii::same(20), Color32::premultiplied(17, 18, 19, 255));
    p.rect_filled(card, ui::Radii::same(20), Color32::premultiplied(13, 14, 15, 168));
    p.rect_stroke(card, ui::Radii::same(20), {1.0f, colors::outline_dark});
    const float left = card.min.x, top = card.min.y, right = card.max.x, bottom = card.max.y;
    const float x = left + 34;

    // A 250 px wide strip at the card's right edge for the figure. Its height comes from the
    // unscaled `full`, which makes it 250 px for a 302 px card.
    const Rect column{{right - 274, top + 26}, {right - 24, top + 26 + full.y - 52}};
    if (app.session().session) {
        // Premultiplied colours carry their alpha in the channels, so each one is scaled by `a`:
        // at full opening a = 26 and green becomes 220 * 26 / 255 = 22. Unscaled channels would
        // make the glow far too bright.
        const auto a = ui::u8(std::clamp(26 * e, 0.0f, 255.0f));
        auto channel = [a](int c) { return uint8_t(c * a / 255); };
        p.circle_filled(column.center(), 0.42f * column.height(),
                        Color32::premultiplied(channel(61), channel(220), channel(90), a));
        // Turned away from the viewer, so that the cape is what shows.
        if (look.skin) {
            // The turn swings between 134 and 162 over 13 s and the cape between 4.6 and 7.4 over
            // 5 s. The differing periods keep the two from moving in lockstep.
            const float t = float(ui.time());
            player::Pose pose;
            pose.yaw = 148 + 14 * std::sin(kTau * t / 13);
            pose.pitch = 6;
            pose.head_yaw = -58;
            pose.head_pitch = 2;
            pose.cape_angle = 6 + 1.4f * std::sin(kTau * t / 5);
            player3d_draw(p, column, skin_params(app, look), pose, e, 1.0f);
        }
    }

    const int64_t days = modal.days_left;
    p.text({x, top + 54}, Align2::left_center(), cape_reminder_title(days), proportional(26),
           Color32::premultiplied(238, 240, 239, 255));
    p.text({x, top + 84}, Align2::left_center(), cape_reminder_days_text(days), proportional(13),
           days <= 0 ? colors::warning : colors::accent);

    // Lines are broken by a character count at an assumed 6.25 px per character, not by measured
    // width. A 700 px card leaves 374 px, so 59 characters. The floor of 8 also keeps a negative
    // width from being converted to size_t.
    const auto max_chars = size_t(std::max((column.min.x - 18 - x) / 6.25f, 8.0f));
    const std::vector<std::string> lines =
        cape_reminder_wrap(days <= 0 ? kExplainExpired : kExplainSoon, max_chars);
    for (size_t i = 0; i < lines.size(); ++i) {
        p.text({x, top + 118 + 18 * float(i)}, Align2::left_center(), lines[i], proportional(12.5f),
               colors::muted);
    }
    // Sits below the last explanation line however many there are, with 8 px of extra space.
    if (modal.notice) {
        p.text({x, top + 118 + 18 * float(lines.size()) + 8}, Align2::left_center(), *modal.notice,
               proportional(12), colors::muted);
    }

    // The reminder can be open without cape information; both prices are then 0 and the labels
    // fall back to wording without a figure.
    const auto& cape = app.capes().cape_info;
    const int64_t rub = cape ? cape->price_rub : 0;
    const int64_t vispa = cape ? cape->price_vispa : 0;
    const std::string rub_label =
        rub <= 0 ? std::string("Продлить") : fmt::format("Продлить · {} руб", rub);
    const std::string vispa_label = vispa <= 0 ? std::string("За виспы") : vispa_amount(vispa);
    // The intent names the reminder as its origin, unlike the order placed from the subscription
    // card. Nothing changes here on a click: `busy` follows once the application's state does.
    if (cape_modal_button(ui, p, {{x, bottom - 68}, {x + 172, bottom - 30}}, rub_label,
                          "cape_nag_rub", false, busy))
        intents.push_back(app::intent::OrderCapeRub{app::CapeOrigin::Reminder});
    if (cape_modal_button(ui, p, {{x + 182, bottom - 68}, {x + 310, bottom - 30}}, vispa_label,
                          "cape_nag_vispa", true, busy))
        intents.push_back(app::intent::RenewCapeVispa{app::CapeOrigin::Reminder});

    // "Позже" is at least 70 px wide. On a 700 px card the figure's column would end it at x +
    // 374, so the minimum of x + 390 decides.
    const Rect later{{x + 320, bottom - 68}, {std::max(column.min.x - 18, x + 390), bottom - 30}};
    const ui::Response l = ui.interact(later, ui::uid("cape_nag_later"));
    ui.focusable(l.id);
    if (l.hovered) ui.set_pointer_hand();
    p.text(later.center(), Align2::center_center(), "Позже", proportional(13),
           l.hovered ? Color32::premultiplied(238, 240, 239, 255) : colors::muted);
    // Called apart from the condition below, whose || stops at the first true operand and would
    // skip the key on a frame with a click.
    const bool escape = ui.input().take_key(ui::Key::Escape);
    // The application keeps a reminder with a renewal in flight open.
    if (l.clicked || ui::keyboard_activated(ui, l.id) || escape)
        intents.push_back(app::intent::DismissCapeReminder{});
}

} // namespace ezu
