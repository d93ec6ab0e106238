// The account page's wallet tab: the balance, the top-up form and the history.
#include "ui/account/profile_parts.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>

#include "core/plural.h"
#include "core/text.h"
#include "ui/account/format.h"
#include "ui/account/player3d.h"
#include "ui/account/widgets.h"
#include "ui/kit/id.h"
#include "ui/kit/input.h"
#include "ui/kit/row_clip.h"
#include "ui/kit/scroll_area.h"
#include "ui/kit/text_field.h"
#include "ui/look/column.h"
#include "ui/look/fit.h"
#include "ui/look/theme.h"

namespace ezu::profile {

using namespace std::chrono_literals;
using app::ProfileTab;
using ui::Align2;

namespace {

// The balance in its faint green glow. The glow's outer edge keeps to the
// column, as the cards under it do: grown past it, the box stood out wider
// than everything below.
void balance_card(Column& col, int64_t balance) {
    constexpr float kGlow = 16;
    // Room for the glow is taken off both sides, and the floor of 20 px keeps the wrap width
    // positive in a very narrow column.
    const float inner_w = std::max(col.width() - 2 * kGlow, 20.0f);
    // The note wraps under the number in a narrow page.
    const ui::Galley note = wrapped(col.gui, proportional(11),
                                    "Курс зависит от настроек — оплата через ЮKassa", inner_w, 0);
    // The 70 px already hold one row of the note, so only further rows add height. With the glow's
    // 32 px, a one-row note gives 102 px and a second 14 px row makes it 116.
    const Rect outer = col.take(70 + note.size().y - note.row_height() + 2 * kGlow);
    const Rect r = outer.shrink(kGlow);
    // The three boxes are painted from the largest to the smallest and overlap, so the faint fills
    // add up and the glow is strongest in the middle.
    col.p.rect_filled(outer, ui::Radii::same(20), Color32::premultiplied(1, 3, 2, 6));
    col.p.rect_filled(r.expand(8), ui::Radii::same(20), Color32::premultiplied(2, 5, 3, 10));
    col.p.rect_filled(r, ui::Radii::same(20), Color32::premultiplied(3, 8, 5, 16));
    // The number's own rectangle is needed for the word after it, which starts 14 px past however
    // many digits there are.
    const Rect n = col.p.text(r.min, Align2::left_top(), fmt::format("{}", balance),
                              proportional(48), colors::accent);
    col.p.text({n.max.x + 14, r.min.y + 28}, Align2::left_top(), vispa_word(balance),
               proportional(16), colors::muted);
    col.p.galley({r.min.x, r.min.y + 56}, note, colors::muted);
}

// The amount comes from either a chip or the typed text, and the form keeps the two apart: a click
// on a chip clears the text, and a typed digit takes the mark off the chips. The amount is worked
// out after both have been handled, so the warning and the button match this frame's input.
void topup_form(const app::LauncherApp& app, Column& col, ProfileForms& forms,
                std::vector<app::Intent>& intents) {
    const auto& acc = app.wallet();
    const bool typed = !trim_ascii(forms.topup_amount).empty();
    // The chips in one row, going on to a second where they do not fit.
    std::vector<float> widths;
    // The width is estimated at 8 px a character plus 28, and at least 80. "500 руб" has 7
    // characters and gets 84 px. Characters are counted, not bytes, because a Cyrillic letter
    // takes two bytes in UTF-8.
    for (const int64_t chip : kTopupChips)
        widths.push_back(
            std::max(8.0f * float(ui::utf8_count(fmt::format("{} руб", chip))) + 28, 80.0f));
    const std::vector<Rect> chips = wrap_row({col.left, col.y}, col.width(), widths, 36, 8);
    // `i` indexes both `kTopupChips` and the rectangles made from it, so the bound must not exceed
    // the number of amounts.
    for (int i = 0; i < 4; ++i) {
        const std::string text = fmt::format("{} руб", kTopupChips[i]);
        const Rect r = chips[size_t(i)];
        const ui::Response resp =
            col.gui.interact(r, ui::uid("profile_amount_chip", kTopupChips[i]));
        // Typed text takes the mark off the chip even while `topup_chip` still names one. It was
        // read before the click below is handled, so a clicked chip lights up from the next frame.
        const bool selected = i == forms.topup_chip && !typed;
        const float h = std::clamp(col.gui.animate_bool(ui::uid("profile_amount_chip_hover", text),
                                                        resp.hovered && !selected, 0.1f),
                                   0.0f, 1.0f);
        const float s = std::clamp(
            col.gui.animate_bool(ui::uid("profile_amount_chip_active", text), selected, 0.16f),
            0.0f, 1.0f);
        // The hover tint is mixed first and the selected colour over it, so a chip fading into
        // selection covers its hover.
        const Color32 fill =
            ui::mix(ui::mix(kCardFill, kCardHover, h), Color32::premultiplied(15, 56, 23, 66), s);
        col.p.rect_filled(r, ui::Radii::same(18), fill);
        col.p.rect_stroke(r, ui::Radii::same(18),
                          {1.0f, ui::mix(colors::outline_dark, Color32::rgb(61, 220, 90), s)});
        col.p.text(r.center(), Align2::center_center(), text, proportional(13),
                   ui::mix(Color32::rgb(238, 240, 239), Color32::white(), s));
        if (resp.hovered) col.gui.set_pointer_hand();
        if (resp.clicked) {
            forms.topup_chip = i;
            // Without this the old text would still count as typed, and the clicked chip would not
            // be shown as selected.
            forms.topup_amount.clear();
        }
    }
    // The last chip is in the lowest row, so its bottom is the bottom of them all.
    col.y = chips.back().max.y + 12;
    // The field beside its caption, or under it in a narrow page.
    const std::string_view caption = "Другая сумма (руб):";
    const float caption_w = ui::Galley::text_width(col.gui.font(proportional(12)), 12, caption);
    const bool beside = caption_w + 8 + 110 <= col.width();
    if (!beside) {
        label(col, caption, 12, colors::muted);
        col.y += 6;
    }
    // Under its caption the field has nothing to its left, so an empty rectangle 8 px before the
    // column stands in: the `+ 8` below then puts the field exactly at `col.left`.
    const Rect cap = beside ? col.p.text({col.left, col.y + 16}, Align2::left_center(), caption,
                                         proportional(12), colors::muted)
                            : Rect::from_min_size({col.left - 8, col.y}, {0, 0});
    const Rect field =
        Rect::from_min_size({cap.max.x + 8, col.y}, {std::min(110.0f, col.width()), 32});
    const ui::Id amount_id = ui::uid("profile_topup_amount");
    const ui::TextFieldResponse tf =
        ui::text_field(col.gui, amount_id, forms.topup_amount, field,
                       field_options(col.gui, amount_id, "например 750"));
    if (tf.changed) {
        // Runs after each change, pasted text included, and leaves only digits: "7a5 0" becomes
        // "750".
        std::erase_if(forms.topup_amount, [](char c) { return c < '0' || c > '9'; });
        // The chip is dropped only if digits are left, so typing a letter into the empty field
        // does not lose the chosen amount.
        if (!forms.topup_amount.empty()) forms.topup_chip = -1;
    }
    col.y = field.max.y;
    const int64_t amount = topup_amount(forms.topup_amount, forms.topup_chip);
    const auto problem = topup_amount_problem(amount);
    if (problem) {
        col.y += 4;
        label(col, *problem, 11, colors::warning);
    }
    col.y += 14;
    // The button is off while the amount has a problem or a payment is being created; the amount
    // goes out as decimal text.
    if (primary_button(col, col.left, "topup_submit",
                       acc.topup_busy ? "Создаю платёж…" : "Пополнить",
                       std::min(180.0f, col.width()), 38, !problem && !acc.topup_busy))
        intents.push_back(app::intent::TopUp{fmt::format("{}", amount)});
    // "Создаю платёж…" is on the button while the request runs.
    const bool said_on_button = acc.topup_busy && acc.topup_notice &&
                                acc.topup_notice->kind == app::SectionNotice::Kind::Progress;
    // A progress notice is left out while the button already says the same; failures and other
    // notices are shown.
    if (acc.topup_notice && !said_on_button) {
        const Color32 color = acc.topup_notice->kind == app::SectionNotice::Kind::Failed
                                  ? colors::warning
                                  : colors::muted;
        // Beside the button, or under it where that leaves too little room.
        if (col.width() - 190 >= 200) {
            col.p.with_clip({{col.left + 190, col.y}, {col.right, col.y + 38}})
                .text({col.left + 190, col.y + 19}, Align2::left_center(), acc.topup_notice->text,
                      proportional(12), color);
        } else {
            // `col.y` still stands at the button's top here. The text goes 8 px under the button,
            // and the 38 px taken back are added again by the last line of the function: from a
            // top of 100 the text starts at 146, and if it ends at 160 the column also ends at
            // 160.
            col.y += 38 + 8;
            label(col, acc.topup_notice->text, 12, color);
            col.y -= 38;
        }
    }
    col.y += 38;
}

// Shows the failure, the spinner, the empty note or the table, depending on the slot. Rows from an
// earlier fetch stay visible under a failure.
void history_list(const app::LauncherApp& app, Column& col, std::vector<app::Intent>& intents) {
    const auto& slot = app.account_page().history;
    const bool have = slot.data && !slot.data->transactions.empty();
    if (slot.error) {
        section_failure(col, "history", *slot.error, have, app::AccountSection::History, intents);
        if (!have) return;
    }
    if (!have) {
        // Data that is not there yet counts as loading; the note about no transactions needs a
        // fetched, empty list.
        if (slot.loading || !slot.data) {
            ImGui::SetCursorScreenPos({col.left, col.y + 30});
            profile_spinner_row(col.gui, 0);
            col.y += 70;
            return;
        }
        label(col, "Транзакций пока нет", 12, colors::muted);
        return;
    }
    // A narrow table puts each entry on two rows: the date and the change
    // over the reason and the balance after it.
    const bool narrow = col.width() < 440;
    const float shares[] = {0.22f, 0.18f, 0.40f, 0.18f};
    // The shares add up to 0.98, so the last column ends a little before the right edge. Rows and
    // head must use the same ones.
    table_head(col, narrow, shares, {"Дата", "Изменение", "Причина", "Баланс"});
    const auto& txs = slot.data->transactions;
    // The service may send tens of thousands: only the rows on screen are
    // drawn.
    col.y = ui::clipped_rows(
        col.gui, ui::uid("profile_history_rows"), txs.size(), col.width(), col.y,
        ui::visible_band(),
        [&](size_t i, float y) {
            col.y = y;
            const VispaTx& t = txs[i];
            const std::string date = format_date(t.created_at);
            // A negative number brings its own minus, so only the others are given a sign; a
            // change of 0 reads "+0" and takes the accent colour below.
            const std::string delta =
                t.delta < 0 ? fmt::format("{}", t.delta) : fmt::format("+{}", t.delta);
            const std::string reason = app::wallet_reason_text(t.reason, t.ref_text);
            const std::string after = fmt::format("{}", t.balance_after);
            // The cells are views into the four strings above, which must outlive the `table_row`
            // call.
            const std::string_view cells[4] = {date, delta, reason, after};
            const Color32 c[4] = {colors::muted, t.delta < 0 ? colors::warning : colors::accent,
                                  colors::text, colors::muted};
            table_row(col, narrow, shares, cells, c, 12);
            col.y += narrow ? 8 : 4;
            return col.y;
        },
        [&](size_t) { return narrow ? 44.0f : 22.0f; }, [](float) {});
}

} // namespace

// Puts the balance, the top-up form and the history in one column. The balance is read from the
// app's wallet state and the history from the account page's own slot, so either can be there
// without the other.
void wallet_tab(const app::LauncherApp& app, Column& col, ProfileForms& forms,
                std::vector<app::Intent>& intents) {
    // The glow's 16 px stand in the spaces around the balance.
    col.y += 8;
    // A balance not known yet is shown as 0.
    balance_card(col, app.wallet().balance.value_or(0));
    col.y += 8;
    {
        // The braces end the card's life before the gap is added, so its frame closes right after
        // the form and the 14 px stay outside it.
        SectionCard card(col, "ПОПОЛНИТЬ");
        topup_form(app, col, forms, intents);
    }
    col.y += 14;
    {
        SectionCard card(col, "ИСТОРИЯ ТРАНЗАКЦИЙ");
        history_list(app, col, intents);
    }
    col.y += 32;
}

} // namespace ezu::profile
